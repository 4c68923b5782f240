// Conversion of whole raw images between colour modes, and the pixel readers it is built on.
// Every conversion passes through 8-bit RGBA, or through 16-bit RGBA when both modes have 16
// bits per channel. The decoder uses it to deliver the caller's colour mode, the encoder to bring
// the caller's pixels into the mode it chose (palette targets included). Raw images have no row
// padding: samples below 8 bits run on across rows, 16-bit samples are big-endian.
#pragma once

#include <cstddef>

#include "lodepng/color_mode.h"

namespace lodepng {

// Pixel i of a raw image as 8-bit RGBA. A keyed grey or RGB pixel equal to the key has alpha 0;
// a palette index at or beyond the palette size reads as opaque black.
void get_pixel_color_rgba8(unsigned char* r, unsigned char* g, unsigned char* b, unsigned char* a,
                           const unsigned char* in, std::size_t i, const color_mode& mode);

// Pixel i of a 16-bit grey, RGB, grey+alpha or RGBA image as 16-bit RGBA.
void get_pixel_color_rgba16(unsigned short* r, unsigned short* g, unsigned short* b, unsigned short* a,
                            const unsigned char* in, std::size_t i, const color_mode& mode);

// n pixels into 4-byte RGBA (has_alpha 1) or 3-byte RGB (has_alpha 0), with values as
// `get_pixel_color_rgba8` gives them, except that an 8-bit palette index beyond the palette
// reads as transparent black into RGBA.
void read_pixels_rgba8(unsigned char* out, std::size_t n, unsigned has_alpha, const unsigned char* in,
                       const color_mode& mode);

// Converts the w x h raw image `in` in `mode_in` into `out` in `mode_out`; `out` holds the raw
// size of the image in `mode_out`. Grey targets take the red channel. A palette target maps each
// colour to the last entry of that colour; a colour the palette lacks becomes index 0.
// Returns 0, 83 when the palette lookup cannot be allocated, or 31 / 37 for an invalid mode.
[[nodiscard]] unsigned convert_pixels(unsigned char* out, const unsigned char* in, const color_mode& mode_out,
                                      const color_mode& mode_in, unsigned w, unsigned h);

}  // namespace lodepng
