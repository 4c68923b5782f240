// The zlib-trial filter strategies: each candidate line is priced by `zdeflate` instead of
// scored, and the cheapest wins.
//
// `line_zlib_trial` (chosen by the encoder's image fingerprint for every strategy code from 5
// up except 6) compresses each candidate alone, without its type byte, with a window sized to
// the line and the search parameters the fingerprint found for the image; ties go to the lower
// type. It sees a line the way the final compressor sees a line with little history.
//
// `cumulative_zlib_trial` (strategy 11) keeps one running stream that has seen every line
// chosen so far, branches a copy off it for every candidate and only measures the copy: the
// measured size is exactly the growth the candidate would cause in a stream of all lines so
// far, at a fraction of the cost of writing. Candidates are tried from type 4 down to 0 and
// ties go to the type tried first, the higher one.
//
// Both clean by the RGBA rule when it applies (transparent_cleaning.h). Streams and buffers
// belong to one call; several calls may run at once on different threads. 83 when a stream or
// a buffer cannot be had or a stream call fails. Never prints or throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lodepng/filter_scanline.h"
#include "lodepng/trial_stream.h"
#include "lodepng/transparent_cleaning.h"

namespace lodepng {

struct line_trial_tuning;

[[nodiscard]] unsigned filter_line_zlib_trial(unsigned char* out, const unsigned char* image,
                                              const filter_geometry& g, const cleaning& how,
                                              const line_trial_tuning& tuning);

[[nodiscard]] unsigned filter_cumulative_zlib_trial(unsigned char* out, const unsigned char* image,
                                                    const filter_geometry& g, const cleaning& how);

// The pricing of the per-line trial: one stream, reset and tuned again for every candidate.
class line_trial_pricer {
public:
    // 83 when the stream or its output buffer cannot be had.
    [[nodiscard]] unsigned open(std::size_t linebytes, const line_trial_tuning& tuning);
    // The size of the raw stream of one candidate (`linebytes` bytes); false when it could not
    // be compressed. The stream itself stays readable at `output()` until the next call.
    [[nodiscard]] bool price(const unsigned char* candidate, std::uint64_t& size);
    [[nodiscard]] const unsigned char* output() const { return stream_.output(); }

private:
    std::size_t linebytes_ = 0;
    unsigned good_ = 0, lazy_ = 0, chain_ = 0;
    trial_stream stream_;
};

// The pricing of the cumulative trial: a running stream of the chosen lines and a measuring copy.
class cumulative_trial_pricer {
public:
    // 83 when the streams or their buffers cannot be had. `linebytes` and `h` give the size of
    // the whole filtered image, which sizes the window.
    [[nodiscard]] unsigned open(std::size_t linebytes, std::size_t h);
    // The size of the finished stream of every committed line followed by `slot` (type byte
    // and candidate, 1 + linebytes bytes); false when the copy could not be measured.
    [[nodiscard]] bool price(const unsigned char* slot, std::uint64_t& size);
    // Appends the chosen line to the running stream, without flushing.
    [[nodiscard]] bool commit(const unsigned char* slot);

private:
    std::size_t slot_bytes_ = 0;
    trial_stream running_;
    trial_stream branch_;
};

}  // namespace lodepng
