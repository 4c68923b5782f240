// Reversal of the PNG scanline filters (None, Sub, Up, Average, Paeth) and removal of the
// padding bits that end every row of an image below 8 bits per pixel.
#pragma once

#include <cstddef>

namespace lodepng {

// The five filter types of the PNG format; a filter-type byte above the last is refused.
inline constexpr unsigned filter_none = 0;
inline constexpr unsigned filter_sub = 1;
inline constexpr unsigned filter_up = 2;
inline constexpr unsigned filter_average = 3;
inline constexpr unsigned filter_paeth = 4;

// Paeth predictor of the PNG format: the neighbour (left a, above b, upper-left c) closest to
// a + b - c, ties going to a, then b.
[[nodiscard]] inline unsigned char paeth_predictor(unsigned char a, unsigned char b, unsigned char c) {
    int p = a + b - c;
    int pa = p > a ? p - a : a - p;
    int pb = p > b ? p - b : b - p;
    int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Unfilters one scanline of `length` bytes into `recon`. `prev` is the unfiltered line above,
// null for the first line of an image or pass (read as zeros). `recon` may be the same memory
// as `scanline` or lie before it. Returns 36 for a filter type above 4.
[[nodiscard]] unsigned unfilter_scanline(unsigned char* recon, const unsigned char* scanline, const unsigned char* prev,
                                         std::size_t bytewidth, unsigned filter_type, std::size_t length);

// Unfilters the h scanlines of a w-pixel image at `in` (filter byte, then the padded row) into
// `out` (the padded rows without filter bytes). `out` may equal `in`. Returns 0 or 36.
[[nodiscard]] unsigned unfilter_image(unsigned char* out, unsigned char* in, unsigned w, unsigned h, unsigned bpp);

// Packs h rows of `olinebits` bits each, taken from rows of `ilinebits` bits (the row padded to
// whole bytes), one after another into `out`, most significant bit first. `out` may equal `in`.
void remove_padding_bits(unsigned char* out, const unsigned char* in, std::size_t olinebits, std::size_t ilinebits,
                         unsigned h);

}  // namespace lodepng
