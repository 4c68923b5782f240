// The still road's decode of a PNG file into the 8-bit RGBA pixels every later step works on,
// with the one check the codec leaves to its callers: a palette image whose pixels name entries
// past its palette is refused. Viewers show such a pixel each their own way (libpng opaque black,
// Pillow the grey of the index's value, this codec transparent black at 8 bits), so no new file
// can show what every viewer showed; the animation routes refuse such frames as well. Owns the
// raw indices of one decode; prints nothing, throws nothing but std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lodepng/lodepng.h"

// True when each of the `pixel_count` indices of the raw palette image `indices` (at the bit
// depth of `mode`, rows not padded, the first pixel in the most significant bits, as the decoder
// leaves them) names an entry of `mode`'s palette. False when `indices` holds fewer.
[[nodiscard]] bool indices_within_palette(std::span<const unsigned char> indices, const lodepng::color_mode& mode,
                                          std::size_t pixel_count);

// Decodes `input` and appends its pixels, RGBA at 8 bits, to `pixels`; `width` and `height`
// receive the image size, and `state` is left as a decode into RGBA leaves it. `state.info_png`
// holds the file's own colour type, as the chunk inspection read it. Returns 0, the low byte of
// the codec's error number, or 1 for an index past the palette (nothing appended).
[[nodiscard]] std::uint8_t decode_still_png(std::vector<unsigned char>& pixels, unsigned& width, unsigned& height,
                                            lodepng::State& state, const std::vector<unsigned char>& input);
