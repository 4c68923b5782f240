// Contexts and small images for the lossy-mode tests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "core/records/default_flags.h"
#include "core/records/image_context.h"

namespace lossy_test {

using pixels = std::vector<unsigned char>;

// A context for a decoded RGBA image of width x height, as the pipeline leaves it before the
// mode encoder: nothing analysed yet.
inline image_context rgba_context(unsigned width, unsigned height) {
    default_flags flags;
    default_flags_init(flags, 4);
    image_context ctx;
    image_context_init(ctx, flags, 1000000);
    ctx.width = width;
    ctx.height = height;
    ctx.pixel_count = width * height;
    ctx.channels = 4;
    return ctx;
}

// Seeded colour noise on a smooth ramp, with alpha drawn from `alphas` (repeated at random).
inline pixels ramp_noise(unsigned width, unsigned height, std::uint32_t seed, const std::vector<unsigned char>& alphas) {
    std::mt19937 rng(seed);
    pixels image;
    image.reserve(std::size_t{width} * height * 4);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            const unsigned noise = rng() % 24;
            image.push_back(static_cast<unsigned char>((x * 7 + noise) % 256));
            image.push_back(static_cast<unsigned char>((y * 5 + noise / 2) % 256));
            image.push_back(static_cast<unsigned char>((x + y + rng() % 64) % 256));
            image.push_back(alphas[rng() % alphas.size()]);
        }
    return image;
}

inline const unsigned char* pixel_at(const pixels& image, unsigned width, unsigned x, unsigned y) {
    return image.data() + (std::size_t{y} * width + x) * 4;
}

// The PNG Average filter's prediction of channel c at (x, y) from the image's own values.
inline int average_prediction(const pixels& image, unsigned width, unsigned x, unsigned y, unsigned c) {
    const int left = x > 0 ? pixel_at(image, width, x - 1, y)[c] : 0;
    const int up = y > 0 ? pixel_at(image, width, x, y - 1)[c] : 0;
    return (left + up) / 2;
}

}  // namespace lossy_test
