// Unsharp mask against a 3 × 3 binomial blur (1 2 1 / 2 4 2 / 1 2 1) with repeated edges, in
// 16.16 fixed point, on 8-bit RGB or straight-alpha RGBA pixels. RGBA is sharpened on
// alpha-premultiplied values so that transparent pixels lend no colour to their neighbours.
// Owns one work buffer of width × height × channels 32-bit sums for the length of a call and
// the row threads of its two passes; never throws, never prints.
#pragma once

#include <span>

#include "core/pixels/pixel_status.h"
#include "platform/platform.h"

namespace resize_detail {

// Sharpens width × height pixels at the start of `pixels` in place; channels 4 means RGBA and
// any other value RGB. The amount is the mask's strength (0.4 after a resize); its magnitude
// must be finite and at most max_sharpen_amount. A zero width or height changes nothing.
// invalid_argument when the buffer is shorter than the image or the amount is out of range,
// out_of_memory when the work buffer cannot be had; the pixels are unchanged in both cases.
[[nodiscard]] pixel_status apply_sharpen(std::span<unsigned char> pixels, unsigned width, unsigned height, float amount,
                                         unsigned channels,
                                         unsigned hardware_threads = platform::hardware_threads());

// Far beyond any useful strength; keeps every product of the mask within 64 bits.
inline constexpr float max_sharpen_amount = 64.0f;

}  // namespace resize_detail
