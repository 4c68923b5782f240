// In-place operations on a decoded 8-bit RGBA buffer (straight alpha, rows packed one after
// another) that the still-PNG road, the lossless optimiser and the APNG frame path share: the
// colour of fully transparent pixels, and the flattening of translucent pixels onto the
// background colour. Each changes only the pixels it names and only inside the image that the
// context describes; none allocates, throws or prints. invalid_argument means the buffer was
// left untouched because it is too short for the image or not RGBA.
#pragma once

#include <span>

#include "core/records/image_context.h"
#include "core/pixels/pixel_status.h"

// Every pixel whose alpha is 0 gets R, G, B := red, green, blue (each taken as its low byte);
// alpha and every other pixel stay. Walks `ctx.pixel_count` pixels of `ctx.channels` bytes,
// which must be 4.
[[nodiscard]] pixel_status fill_transparent_rgb(std::span<unsigned char> pixels, int red, int green, int blue,
                                                const image_context& ctx);

// Every pixel whose alpha is 0 takes the colour of the nearest visible pixel to its right in
// its row, or of the row's last visible pixel after it; a row without a visible pixel takes the
// leftmost visible pixel of the nearest row above that has one, else black. Filtered rows
// stay smooth that way. Alpha stays. Walks `ctx.height` rows of `ctx.width` pixels.
[[nodiscard]] pixel_status bleed_transparent_rgb(std::span<unsigned char> pixels, const image_context& ctx);

// Makes all `ctx.pixel_count` pixels opaque: translucent ones are composited onto
// `ctx.background_rgb`, fully transparent ones become white, opaque ones stay.
[[nodiscard]] pixel_status flatten_alpha(std::span<unsigned char> pixels, const image_context& ctx);
