// Float-to-integer conversions of the palette orderings. Weights come from the caller and costs
// grow with them, so a product can leave the range of the integer it is stored in; C++ leaves
// such a conversion undefined and real machines disagree about it. These clamp first, so every
// build and every machine picks the same order and writes the same bytes.
#pragma once

#include <cstdint>

namespace lodepng {

// Truncation toward zero into 0 .. 2^32 - 1: negative values and NaN give 0, values of 2^32
// and above give 2^32 - 1.
[[nodiscard]] inline std::uint32_t truncate_to_u32(float value) {
    if (!(value > 0.0f)) return 0;
    if (value >= 4294967296.0f) return UINT32_MAX;
    return static_cast<std::uint32_t>(value);
}

// Truncation toward zero into one byte, 0 .. 255, for colour components computed in double.
[[nodiscard]] inline unsigned truncate_to_byte(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 255.0) return 255;
    return static_cast<unsigned>(value);
}

}  // namespace lodepng
