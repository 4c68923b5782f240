// The colour record of the colour quantiser and the distance it compares colours by: the
// squared difference summed over R, G, B and A, alpha weighted like the colour channels.
#pragma once

#include <array>
#include <cstdint>

using rgba_colour = std::array<std::uint8_t, 4>;  // R, G, B, A

inline constexpr int rgba_channels = 4;

// Larger than any squared RGBA distance (at most 4 x 255^2): "no entry measured yet".
inline constexpr std::int32_t unmeasured_distance = 0x7FFFFFFF;

[[nodiscard]] constexpr std::int32_t squared_distance(const rgba_colour& a, const rgba_colour& b) {
    std::int32_t sum = 0;
    for (int c = 0; c < rgba_channels; ++c) {
        const std::int32_t d = static_cast<std::int32_t>(a[c]) - static_cast<std::int32_t>(b[c]);
        sum += d * d;
    }
    return sum;
}
static_assert(squared_distance({0, 0, 0, 0}, {255, 255, 255, 255}) == 4 * 255 * 255);
