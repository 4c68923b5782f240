// Chunk writer of the APNG files both animation routes write. `write_chunk` appends one PNG
// chunk (length, type, data, CRC-32 over type and data), numbering fdAT chunks from the
// context's shared sequence counter; the header, acTL, palette and fcTL writers lay out those
// chunks' data; `write_image_data` cuts one frame's zlib stream into IDAT or fdAT chunks after
// narrowing its zlib window to the smallest that still holds the image. The functions append to
// the caller's vector and own nothing else; they print nothing and cannot fail short of memory
// exhaustion (std::bad_alloc from the vector reaches the caller).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/apng/apng_chunks.h"
#include "core/apng/apng_records.h"

namespace apngopt {

// Largest piece of a frame's stream that goes into one IDAT or fdAT chunk.
inline constexpr std::size_t max_image_data_piece = 8'000'000;

// Appends the big-endian 32-bit `value` to `out`.
void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value);

// Appends one chunk of the four-letter `type` whose length field reads `length`. For "fdAT" the
// context's sequence counter (then incremented) becomes the first 4 data bytes and length - 4
// bytes of `data` follow (a length below 4 is written as 4); for every other type `length` bytes
// of `data` are copied (none when `data` is null or `length` is 0). The CRC covers the type, the
// inserted sequence number and the data.
void write_chunk(context& ctx, std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data,
                 std::uint32_t length);

// The PNG signature and the IHDR of an image of 8 bits per sample in `colour_type`, neither
// compressed otherwise, filtered otherwise nor interlaced.
void write_header(context& ctx, std::vector<std::uint8_t>& out, std::uint32_t width, std::uint32_t height,
                  std::uint8_t colour_type);

// acTL: `frames` frames played `plays` times (0: for ever).
void write_animation_control(context& ctx, std::vector<std::uint8_t>& out, std::uint32_t frames, std::uint32_t plays);

// PLTE of `palette_count` R, G, B entries and tRNS of `trns_count` bytes, each only when its
// count is not 0.
void write_palette(context& ctx, std::vector<std::uint8_t>& out, const std::uint8_t* palette,
                   std::uint32_t palette_count, const std::uint8_t* trns, std::uint32_t trns_count);

// fcTL of `fc`, numbered from the context's sequence counter (then incremented) whatever
// `fc.sequence` holds.
void write_frame_control(context& ctx, std::vector<std::uint8_t>& out, frame_control fc);

// The zlib header byte CMF for a stream whose header is `cmf`, narrowed to the smallest window of
// at least 256 bytes that still covers `raw_size` bytes, never wider than the stream's own. A
// header that is not DEFLATE with a window of at most 32 KiB comes back unchanged.
[[nodiscard]] std::uint8_t narrowed_zlib_cmf(std::uint8_t cmf, std::uint64_t raw_size);

// Rewrites the first two bytes of a zlib stream to the narrowed window (FLEVEL and FDICT kept,
// FCHECK recomputed). Streams of fewer than 2 bytes, or headers that are not DEFLATE with a
// window of at most 32 KiB, are left alone.
void rewrite_zlib_header(std::uint8_t* stream, std::size_t length, std::uint64_t raw_size);

// Rewrites the stream's zlib header for `raw_size` (the whole canvas's filtered size,
// (row bytes + 1) x height, the same for every frame) and appends the stream as IDAT chunks
// (`fdat` false) or fdAT chunks (`fdat` true) of at most `max_image_data_piece` stream bytes
// each. A stream of 0 bytes writes nothing.
void write_image_data(context& ctx, std::vector<std::uint8_t>& out, bool fdat, std::uint8_t* stream,
                      std::size_t length, std::uint64_t raw_size);

}  // namespace apngopt
