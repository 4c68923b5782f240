// The two lookup tables of the heuristic filter strategies. `magnitude_cost` prices one
// filtered byte by its distance from zero (small residuals compress well); it is computed at
// compile time, so it needs no guarding. The entropy increments are 512 KiB: they are built
// once per process on first use, under the one-time initialisation of a function-local static,
// so that concurrent encodes on several threads wait for one builder and then only read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lodepng {

// Cost of one filtered byte by its magnitude m (v below 128, else 256 - v): 2 for 0, 4 for 1
// and 255, then 6, 8, 10, 12, 14 and 16 for m below 4, 8, 16, 32, 64 and from 64 on.
[[nodiscard]] constexpr unsigned char magnitude_cost_of(unsigned v) {
    if (v == 0) return 2;
    if (v == 1 || v == 255) return 4;
    unsigned m = v < 128 ? v : 256 - v;
    if (m < 4) return 6;
    if (m < 8) return 8;
    if (m < 16) return 10;
    if (m < 32) return 12;
    if (m < 64) return 14;
    return 16;
}

inline constexpr std::array<unsigned char, 256> magnitude_cost = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned v = 0; v < 256; ++v) table[v] = magnitude_cost_of(v);
    return table;
}();
static_assert(magnitude_cost[0] == 2 && magnitude_cost[255] == 4 && magnitude_cost[128] == 16);

// T(n) = n * k + 2 * (n - 2^k) with k = floor(log2 n), T(0) = 0: an integer stand-in for
// n * log2(n), whose sum over a histogram grows as the bytes concentrate on fewer values.
[[nodiscard]] std::uint64_t entropy_weight(std::uint64_t n);

// Entries of the increment table: E[n] for n = 0 .. 65536.
inline constexpr std::size_t entropy_increment_entries = 65537;

// E[n] = T(n + 1) - T(n): what one more occurrence of a byte value seen n times adds. Read from
// the table for n up to 65536 and computed directly beyond.
[[nodiscard]] std::uint64_t entropy_increment(std::uint64_t n);

// The table itself (built on the first call).
[[nodiscard]] const std::uint64_t* entropy_increment_table();

}  // namespace lodepng
