// Reading and writing single bits of packed samples, most significant bit first, as the PNG
// format packs samples below 8 bits. Bit positions are 64-bit: an image may hold more than 2^32 bits.
#pragma once

#include <cstddef>

namespace lodepng {

[[nodiscard]] inline unsigned read_bit(const unsigned char* data, std::size_t bit) {
    return (data[bit >> 3] >> (7 - (bit & 7))) & 1u;
}

// Sets or clears one bit; the other bits of its byte stay.
inline void write_bit(unsigned char* data, std::size_t bit, unsigned value) {
    unsigned char mask = static_cast<unsigned char>(1u << (7 - (bit & 7)));
    if (value != 0) {
        data[bit >> 3] |= mask;
    } else {
        data[bit >> 3] &= static_cast<unsigned char>(~mask);
    }
}

// The `bits`-wide sample (1, 2, 4 or 8 bits) at sample index `index`.
[[nodiscard]] inline unsigned read_sample(const unsigned char* data, std::size_t index, unsigned bits) {
    std::size_t bit = index * bits;
    unsigned shift = 8 - bits - static_cast<unsigned>(bit & 7);
    return (data[bit >> 3] >> shift) & ((1u << bits) - 1);
}

}  // namespace lodepng
