// Length of the common prefix of two byte ranges, the inner loop of both match searches.
// Compares 8 bytes at a time while 8 remain before the limit, then bytes; never reads past
// a + limit or b + limit.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "word compares assume little-endian");

// Number of equal leading bytes of a and b, counting from `from` (already known equal before
// it), at most `limit`.
inline std::uint32_t zopfli_common_prefix(const unsigned char* a, const unsigned char* b,
                                          std::uint32_t from, std::uint32_t limit) {
    std::uint32_t len = from;
    while (limit - len >= sizeof(std::uint64_t)) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a + len, sizeof x);
        std::memcpy(&y, b + len, sizeof y);
        const std::uint64_t diff = x ^ y;
        // On a little-endian target the lowest set bit lies in the first differing byte.
        if (diff != 0) return len + static_cast<std::uint32_t>(std::countr_zero(diff) / 8);
        len += sizeof(std::uint64_t);
    }
    while (len < limit && a[len] == b[len]) ++len;
    return len;
}
