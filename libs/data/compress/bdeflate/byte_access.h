// Unaligned little-endian loads and the match-length extension shared by both match finders.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline std::uint32_t bdeflate_load_le32(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    } else {
        return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
               std::uint32_t{p[3]} << 24;
    }
}

inline std::uint64_t bdeflate_load_le64(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    } else {
        return std::uint64_t{bdeflate_load_le32(p)} | std::uint64_t{bdeflate_load_le32(p + 4)} << 32;
    }
}

// The low 3 bytes of a 4-byte load (the caller guarantees 4 readable bytes).
inline std::uint32_t bdeflate_load_le24(const std::uint8_t* p) {
    return bdeflate_load_le32(p) & 0xFFFFFF;
}

// Length of the common prefix of `a` and `b`, known to be at least `length`, at most
// `max_length`. Compares 8 bytes at a time and finds the first mismatch from the trailing zero
// bits of their XOR; never reads at or past max_length.
inline std::uint32_t bdeflate_extend_match(const std::uint8_t* a, const std::uint8_t* b,
                                           std::uint32_t length, std::uint32_t max_length) {
    while (length + 8 <= max_length) {
        const std::uint64_t diff = bdeflate_load_le64(a + length) ^ bdeflate_load_le64(b + length);
        if (diff != 0) return length + static_cast<std::uint32_t>(std::countr_zero(diff) >> 3);
        length += 8;
    }
    while (length < max_length && a[length] == b[length]) ++length;
    return length;
}
