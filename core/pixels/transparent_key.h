// The colour key of an image whose only non-opaque pixels are fully transparent: one colour
// that no opaque pixel has, written into every transparent pixel, so that the encoder can
// describe transparency by that one colour (a tRNS key) instead of an alpha channel. Shared by
// the lossless optimiser and lossy mode 2.
//
// Allocates a 2 MB table of the opaque colours for one call; never prints or throws.
#pragma once

#include <span>

#include "core/records/image_context.h"
#include "core/pixels/pixel_status.h"

// Writes the key colour into R, G, B of every pixel whose alpha is 0 among `ctx.pixel_count`
// RGBA pixels; alpha and every other pixel stay. A grey image (`ctx.grey`) gets black. Otherwise
// the candidates are, in order: the colour of the first visible pixel (black when there is
// none); that colour with red raised step by step to 254, then green, then blue (each only
// when its start value lies in 1..254); then up to 65,535 pseudo-random colours from a fixed
// seed. The first candidate that no opaque pixel has is taken; when none is free nothing is
// written. invalid_argument when the buffer is shorter than the image, out_of_memory when the
// table cannot be had; the pixels are then unchanged.
[[nodiscard]] pixel_status pick_transparent_key_colour(std::span<unsigned char> pixels, const image_context& ctx);
