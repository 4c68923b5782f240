// Small pixel buffers built in code for the pixel component tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace pixel_test {

using pixels = std::vector<unsigned char>;

// width × height pixels of `channels` bytes, every pixel `value` (its first `channels` bytes).
inline pixels constant_image(unsigned width, unsigned height, unsigned channels, std::vector<unsigned char> value) {
    pixels image(std::size_t{width} * height * channels);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = value[i % channels];
    return image;
}

// Seeded noise. For RGBA a third of the pixels are fully transparent (with colour left in
// them), a third opaque and the rest translucent, so that every alpha path is taken.
inline pixels noise_image(unsigned width, unsigned height, unsigned channels, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    pixels image(std::size_t{width} * height * channels);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(byte(rng));
    if (channels == 4) {
        for (std::size_t p = 0; p < image.size() / 4; ++p) {
            const int kind = byte(rng) % 3;
            if (kind == 0) image[p * 4 + 3] = 0;
            if (kind == 1) image[p * 4 + 3] = 255;
        }
    }
    return image;
}

}  // namespace pixel_test
