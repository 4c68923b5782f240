// Turns one APNG frame's compressed data into pixels: `inflate_unfilter` inflates the frame's
// zlib stream into the decoder's raw buffer and reverses the PNG row filters in place; the five
// unpackers convert the unfiltered rows of one colour type (any bit depth) into the native
// canvas (8 bits per sample) and the RGBA canvas at the frame's position, blending with the
// APNG integer "over" operation when asked. They own nothing, print nothing and never throw;
// only `inflate_unfilter` can fail, and the palette
// unpacker reports indices beyond the palette. The unpackers trust their caller that the rectangle lies
// inside both canvases and that the raw rows hold width x height samples.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/apng/apng_records.h"

struct libdeflate_decompressor;

namespace apngopt {

// Inflates the zlib stream `data` (`length` bytes) into `raw` (at most `raw_capacity` bytes) and
// unfilters `rows` rows of `row_bytes` bytes, each preceded by its filter type byte, with
// `pixel_bytes` (bytes of a complete pixel, at least 1) as the distance to the left neighbour.
// Fails on empty data, a bad stream or Adler-32, output beyond `raw_capacity`, fewer than
// rows x (row_bytes + 1) bytes, or a filter type above 4. Extra output that fits is ignored.
[[nodiscard]] bool inflate_unfilter(libdeflate_decompressor* decompressor, std::uint8_t* raw,
                                    std::size_t raw_capacity, const std::uint8_t* data, std::size_t length,
                                    std::uint32_t rows, std::size_t row_bytes, std::uint32_t pixel_bytes);

// A sample of `depth` bits as 8 bits: low depths scaled to the full range, 16 bits by the most
// significant byte. Inline: it runs once per sample.
[[nodiscard]] inline std::uint8_t sample_to_8bit(std::uint32_t value, unsigned depth) {
    switch (depth) {
        case 1: return static_cast<std::uint8_t>(value * 255);
        case 2: return static_cast<std::uint8_t>(value * 85);
        case 4: return static_cast<std::uint8_t>(value * 17);
        case 16: return static_cast<std::uint8_t>(value >> 8);
        default: return static_cast<std::uint8_t>(value);
    }
}

// Where one frame goes: both canvases at the frame's top-left pixel with their row strides, and
// the unfiltered rows (filter byte first) with theirs. A canvas the colour type does not write
// may be null.
struct frame_target {
    std::uint8_t* native = nullptr;
    std::size_t native_stride = 0;
    std::uint8_t* rgba = nullptr;
    std::size_t rgba_stride = 0;
    const std::uint8_t* raw = nullptr;
    std::size_t raw_stride = 0;  // frame row bytes + 1
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool blend_over = false;  // blend op 1 (over) instead of 0 (source)
    unsigned bit_depth = 8;
};

// Colour type 0, bit depths 1 to 16. With tRNS data a sample equal to `grey_key` (at its own
// bit depth) is transparent; with "over" such samples change neither canvas.
void unpack_rows_grey(const context& ctx, const frame_target& frame);
// Colour type 2, bit depths 8 and 16; the key is compared at full precision.
void unpack_rows_rgb(const context& ctx, const frame_target& frame);
// Colour type 3, bit depths 1 to 8. A translucent entry blended over a visible canvas pixel can
// only be shown in RGBA: it clears `native_exact`. Returns false when some index lies beyond
// `palette_count` (viewers disagree on what such a pixel shows, so the decoder refuses it).
[[nodiscard]] bool unpack_rows_palette(context& ctx, const frame_target& frame);
// Colour type 4, bit depths 8 and 16: the native (grey, alpha) canvas only.
void unpack_rows_grey_alpha(const context& ctx, const frame_target& frame);
// Colour type 6, bit depths 8 and 16: the RGBA canvas only.
void unpack_rows_rgba(const context& ctx, const frame_target& frame);

}  // namespace apngopt
