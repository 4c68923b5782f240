// "-srgb" on pixels that look grey under a profile, code points or gamma: the greys of another
// colour space need not be greys of sRGB, nor the same greys, so the pixels are converted first
// and grey is decided again on the colours as they are shown. Shared by the still road and the
// frame path of animations, which decide grey at the same step. Works in place on the caller's
// pixels; never prints, throws nothing but std::bad_alloc.
#pragma once

#include <span>

#include "core/records/image_context.h"

// When `grey`, `to_srgb` and `has_icc` are all set, converts `ctx->pixel_count` 8-bit RGBA
// pixels to sRGB from the colour space `file` describes and checks grey on the result. True
// when they were converted; a description that cannot be converted from leaves the pixels
// unconverted (and `to_srgb` cleared) and returns false.
[[nodiscard]] bool convert_grey_first(std::span<const unsigned char> file, std::span<unsigned char> pixels,
                                      image_context* ctx);
