// The colour quantiser: reduces an RGBA image to a palette of at most N of its own colours and
// maps every pixel to an entry, plainly (the nearest entry of its colour) or with error
// diffusion. The palette is chosen greedily: the dominant colours first, then repeatedly the
// colour whose absence costs most. An image with no more than N colours keeps every colour and
// is mapped exactly. All fully transparent pixels are one colour, whose entry has alpha 0 and
// the R, G, B of the first transparent pixel.
//
// Allocates its working tables for the length of one call: 4 bytes a pixel for the pixels'
// colour numbers, some 60 bytes a distinct colour, and zeroed cell tables of 68 MB of which
// only the pages an image's colours touch are ever backed. Large images are mapped on several
// threads, joined before it returns. The output depends on nothing but the arguments: not on the machine, nor on the
// thread count. Never prints, never throws: a failed allocation is a status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// 256 entries of R, G, B, A.
inline constexpr std::size_t palette_buffer_bytes = 1024;

enum class palettization_status : std::uint8_t {
    ok = 0,
    invalid_argument,  // an empty image, one of 2^32 pixels or more, or buffers too small
    out_of_memory,
};

struct palettization_result {
    palettization_status status;
    std::uint16_t palette_bytes;  // 4 x the number of entries; 0 unless ok
};

// Quantises width x height RGBA pixels (`pixels` holds at least 4 bytes a pixel).
// - indices: at least one byte a pixel; receives each pixel's entry number.
// - palette: receives the entries as R, G, B, A; the bytes after the last entry are zeroed.
// - max_entries: the palette size N, taken as 1 when 0 and as 256 when above.
// - strength: the dithering strength, taken as 1 when above; 0 (or anything not above 0) maps
//   without dithering, and so does a palette of one entry.
[[nodiscard]] palettization_result palettization(std::span<const unsigned char> pixels,
                                                 std::span<unsigned char> indices,
                                                 std::span<unsigned char, palette_buffer_bytes> palette,
                                                 std::uint32_t width, std::uint32_t height,
                                                 std::uint16_t max_entries, float strength);
