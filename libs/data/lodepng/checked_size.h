// Size arithmetic for values taken from files: every product and sum that sizes a buffer is
// computed in 64 bits and saturates at SIZE_MAX instead of wrapping, so a hostile header can
// only ever ask for a size that no allocation satisfies and no comparison matches.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lodepng {

static_assert(sizeof(std::size_t) == 8, "sizes read from files are computed in 64 bits");

[[nodiscard]] inline std::size_t saturating_mul(std::size_t a, std::size_t b) {
    std::size_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? SIZE_MAX : product;
}

[[nodiscard]] inline std::size_t saturating_add(std::size_t a, std::size_t b) {
    std::size_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? SIZE_MAX : sum;
}

// Bytes needed for `bits` bits.
[[nodiscard]] inline std::size_t bytes_for_bits(std::size_t bits) {
    return bits / 8 + (bits % 8 != 0 ? 1 : 0);
}

}  // namespace lodepng
