// One raw `zdeflate` stream of a zlib-trial filter strategy, with the output buffer it writes
// into. The trials open their streams at level 1 (zdeflate's thorough lazy level) with the
// largest hash and symbol buffers, and size the window to the bytes the stream will ever see:
// a smaller window is cheaper to reset and copy and loses nothing, since no match can reach
// further back than the data.
//
// Every call gets a real output buffer of `zdeflate_bound` bytes for the largest feed, also
// when the stream only measures: a measuring raw stream writes nothing, but the room it is
// given must exist, so a change in zdeflate can never turn into a write through a dangling
// pointer. Owns the stream's state and the buffer; one thread; never prints or throws.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "lodepng/malloc_buffer.h"

namespace lodepng {

// The window bits b of a raw stream that will see `bytes` bytes: floor(log2 bytes) + 1,
// clamped to DEFLATE's 9..15 (zdeflate raises 8 to 9 anyway).
[[nodiscard]] int trial_window_bits(std::size_t bytes);

class trial_stream {
public:
    trial_stream() = default;
    trial_stream(const trial_stream&) = delete;
    trial_stream& operator=(const trial_stream&) = delete;
    ~trial_stream();

    // Opens a raw stream whose window suits `window_bytes` and whose output buffer holds the
    // stream of `max_feed` bytes. False when the stream or the buffer cannot be had.
    [[nodiscard]] bool open(std::size_t window_bytes, std::size_t max_feed);

    // Makes this stream a copy of `source` (open), so that it measures exactly what `source`
    // would write from here on. The first copy allocates; later ones refill the same buffers.
    [[nodiscard]] bool copy_of(const trial_stream& source);

    [[nodiscard]] bool tune(unsigned good_length, unsigned max_lazy, unsigned nice_length, unsigned max_chain);
    [[nodiscard]] bool reset();

    // Feeds `size` bytes (at most the `max_feed` of `open`) and ends the call with `flush`:
    // compressed for real (`measure` false) or only counted. Z_FINISH must end the stream.
    [[nodiscard]] bool feed(const unsigned char* data, std::size_t size, int flush, bool measure);

    // Bytes written or counted since the last reset, the stream's own `total_out`.
    [[nodiscard]] std::uint64_t total_out() const { return strm_.total_out; }
    // The bytes written since the last reset (write mode only).
    [[nodiscard]] const unsigned char* output() const { return output_.data(); }

private:
    z_stream strm_{};
    bool open_ = false;
    malloc_buffer output_;
};

}  // namespace lodepng
