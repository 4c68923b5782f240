// The APNG format's blend op "over" on one pixel, in the format's integer arithmetic, shared by
// the lossless route's unpackers and the frame path's composition so that both show a
// translucent frame exactly alike. Inline: it runs once per pixel of every blended frame.
#pragma once

#include <cstdint>

namespace apngopt {

// Source alpha `alpha` 1..254 onto a canvas pixel of alpha 1..255, both of `colour_channels`
// colour samples followed by alpha: with u = 255 x alpha and w = (255 - alpha) x canvas alpha,
// each colour becomes (source x u + canvas x w) / (u + w) and the alpha (u + w) / 255,
// truncating.
inline void blend_pixel_over(const std::uint8_t* source, std::uint8_t alpha, std::uint8_t* canvas,
                             unsigned colour_channels) {
    const std::uint32_t u = 255u * alpha;
    const std::uint32_t w = (255u - alpha) * canvas[colour_channels];
    const std::uint32_t t = u + w;
    for (unsigned c = 0; c < colour_channels; ++c) {
        canvas[c] = static_cast<std::uint8_t>((source[c] * u + canvas[c] * w) / t);
    }
    canvas[colour_channels] = static_cast<std::uint8_t>(t / 255u);
}

// Draws `colour` (colour_channels samples) with `alpha` into a pixel of colour_channels + 1
// samples under the blend op: source replaces; over leaves the pixel for alpha 0, replaces it
// for alpha 255 or over a transparent pixel, and blends otherwise. True when it blended.
inline bool draw_pixel(std::uint8_t* pixel, const std::uint8_t* colour, std::uint8_t alpha, unsigned colour_channels,
                       bool over) {
    constexpr std::uint8_t opaque = 255;
    if (over) {
        if (alpha == 0) return false;
        if (alpha != opaque && pixel[colour_channels] != 0) {
            blend_pixel_over(colour, alpha, pixel, colour_channels);
            return true;
        }
    }
    for (unsigned c = 0; c < colour_channels; ++c) pixel[c] = colour[c];
    pixel[colour_channels] = alpha;
    return false;
}

}  // namespace apngopt
