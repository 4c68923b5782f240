#include "core/pixels/pixel_ops.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/pixels/pixel_buffer.h"

namespace {

constexpr unsigned rgba = 4;
constexpr unsigned alpha = 3;  // index of alpha within a pixel
constexpr unsigned char opaque = 255;
constexpr unsigned char transparent = 0;

struct rgb_colour {
    unsigned char r, g, b;
};

void set_rgb(unsigned char* px, rgb_colour colour) {
    px[0] = colour.r;
    px[1] = colour.g;
    px[2] = colour.b;
}

// One step of the bleed walk: a visible pixel becomes the remembered colour, a transparent
// one takes it.
void bleed_step(unsigned char* px, rgb_colour& remembered) {
    if (px[alpha] != transparent) {
        remembered = {px[0], px[1], px[2]};
    } else {
        set_rgb(px, remembered);
    }
}

// The blend works in whole percent of alpha, and in single precision with the constant 0.01f;
// the colours it gives depend on both, so neither may change.
constexpr int percent = 100;
constexpr float one_percent = 0.01f;

unsigned char blend(unsigned char colour, unsigned char background, int coverage) {
    const auto mixed = static_cast<float>(colour * coverage + background * (percent - coverage));
    return static_cast<unsigned char>(std::round(std::round(mixed) * one_percent));
}

}  // namespace

pixel_status fill_transparent_rgb(std::span<unsigned char> pixels, int red, int green, int blue,
                                  const image_context& ctx) {
    // The alpha test reads the fourth byte of each pixel, so a 3-byte buffer would be read
    // past its end.
    if (ctx.channels != rgba || !pixel_buffer::holds(pixels.size(), ctx.pixel_count, 1, rgba)) {
        return pixel_status::invalid_argument;
    }
    const rgb_colour colour{static_cast<unsigned char>(red), static_cast<unsigned char>(green),
                            static_cast<unsigned char>(blue)};
    for (std::size_t i = 0; i < ctx.pixel_count; ++i) {
        unsigned char* px = pixels.data() + i * rgba;
        if (px[alpha] == transparent) set_rgb(px, colour);
    }
    return pixel_status::ok;
}

pixel_status bleed_transparent_rgb(std::span<unsigned char> pixels, const image_context& ctx) {
    if (!pixel_buffer::holds(pixels.size(), ctx.width, ctx.height, rgba)) return pixel_status::invalid_argument;
    if (ctx.width == 0) return pixel_status::ok;
    const std::size_t width = ctx.width;
    // Carried from row to row, so that a row without a visible pixel inherits the colour its
    // nearest row above ended with (the leftmost visible pixel there, after the backward walk).
    rgb_colour remembered{0, 0, 0};
    for (std::size_t y = 0; y < ctx.height; ++y) {
        unsigned char* row = pixels.data() + y * width * rgba;
        for (std::size_t x = 0; x < width; ++x) bleed_step(row + x * rgba, remembered);
        // Backward from the second-to-last pixel: every transparent pixel before a visible one
        // ends with that visible pixel's colour.
        for (std::size_t x = width - 1; x-- > 0;) bleed_step(row + x * rgba, remembered);
    }
    return pixel_status::ok;
}

pixel_status flatten_alpha(std::span<unsigned char> pixels, const image_context& ctx) {
    if (!pixel_buffer::holds(pixels.size(), ctx.pixel_count, 1, rgba)) return pixel_status::invalid_argument;
    for (std::size_t i = 0; i < ctx.pixel_count; ++i) {
        unsigned char* px = pixels.data() + i * rgba;
        const unsigned char a = px[alpha];
        if (a == opaque) continue;
        if (a == transparent) {
            // A fully transparent pixel has no colour worth keeping: it becomes white, whatever
            // the background.
            px[0] = px[1] = px[2] = opaque;
        } else {
            const int coverage = percent * a / opaque;  // 0 .. 99
            for (unsigned c = 0; c < alpha; ++c) px[c] = blend(px[c], ctx.background_rgb[c], coverage);
        }
        px[alpha] = opaque;
    }
    return pixel_status::ok;
}
