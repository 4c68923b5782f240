// Oracles of the quantiser tests: a full scan of the palette for the nearest entry, and the
// colour a pixel stands for once fully transparent pixels are merged.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/quantiser/rgba_colour.h"

namespace quantiser_test {

// A channel value from a computed one, for building fixtures.
constexpr std::uint8_t u8(unsigned v) { return static_cast<std::uint8_t>(v); }

// The entry at the smallest squared RGBA distance, the lowest entry number among equals.
inline unsigned scan_nearest(std::span<const rgba_colour> palette, const rgba_colour& q) {
    unsigned best = 0;
    std::int32_t best_distance = unmeasured_distance;
    for (unsigned e = 0; e < palette.size(); ++e) {
        const std::int32_t d = squared_distance(palette[e], q);
        if (d < best_distance) {
            best_distance = d;
            best = e;
        }
    }
    return best;
}

inline std::vector<rgba_colour> as_colours(std::span<const unsigned char> bytes, std::size_t count) {
    std::vector<rgba_colour> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = {bytes[4 * i], bytes[4 * i + 1], bytes[4 * i + 2], bytes[4 * i + 3]};
    return out;
}

}  // namespace quantiser_test
