// DEFLATE's numbers as the zopfli encoder uses them (RFC 1951): alphabet sizes, match limits,
// the window, and the mapping of match lengths and distances to their symbols and extra bits.
// Header only; every table here is computed at compile time from the RFC's base values.
#pragma once

#include <array>
#include <cstdint>

inline constexpr int zopfli_num_ll = 288;          // literal/length alphabet, codes 286 and 287 unused
inline constexpr int zopfli_num_d = 32;            // distance alphabet, codes 30 and 31 unused
inline constexpr int zopfli_num_cl = 19;           // code-length alphabet of the tree header
inline constexpr int zopfli_end_of_block = 256;
inline constexpr int zopfli_first_length_symbol = 257;
inline constexpr int zopfli_last_length_symbol = 285;
inline constexpr int zopfli_last_distance_symbol = 29;
inline constexpr int zopfli_min_match = 3;
inline constexpr int zopfli_max_match = 258;
inline constexpr std::uint32_t zopfli_window_size = 32768;
// The farthest distance any of the encoder's parsers uses: one below the format's limit, so
// that a position counter of the window size can mark an empty slot.
inline constexpr std::uint32_t zopfli_max_distance = zopfli_window_size - 1;
inline constexpr int zopfli_max_code_bits = 15;     // longest literal/length or distance code
inline constexpr int zopfli_max_cl_code_bits = 7;   // longest code of the code-length code

using zopfli_ll_counts = std::array<std::uint64_t, zopfli_num_ll>;
using zopfli_d_counts = std::array<std::uint64_t, zopfli_num_d>;
using zopfli_ll_lengths = std::array<std::uint32_t, zopfli_num_ll>;
using zopfli_d_lengths = std::array<std::uint32_t, zopfli_num_d>;

namespace zopfli_detail {

struct length_code {
    std::uint16_t symbol = 0;
    std::uint8_t extra_bits = 0;
    std::uint8_t extra_value = 0;
};

// Indexed by match length 0..258; lengths 0..2 have no code and keep symbol 0.
constexpr std::array<length_code, zopfli_max_match + 1> build_length_codes() {
    // Base length and extra-bit count of length symbols 257..284 (RFC 1951, 3.2.5).
    constexpr std::uint16_t base[28] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23,
                                        27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227};
    constexpr std::uint8_t extra[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                        2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
    std::array<length_code, zopfli_max_match + 1> table{};
    for (int s = 0; s < 28; ++s) {
        for (int v = 0; v < (1 << extra[s]); ++v) {
            const int length = base[s] + v;
            // 258 has a symbol of its own (285) although 284 could reach it.
            if (length >= zopfli_max_match) break;
            table[length] = {static_cast<std::uint16_t>(zopfli_first_length_symbol + s), extra[s],
                             static_cast<std::uint8_t>(v)};
        }
    }
    table[zopfli_max_match] = {zopfli_last_length_symbol, 0, 0};
    return table;
}

inline constexpr auto length_codes = build_length_codes();
static_assert(length_codes[3].symbol == 257 && length_codes[10].symbol == 264);
static_assert(length_codes[11].symbol == 265 && length_codes[11].extra_bits == 1);
static_assert(length_codes[257].symbol == 284 && length_codes[257].extra_value == 30);

constexpr int floor_log2(std::uint32_t v) {
    int l = -1;
    while (v != 0) {
        v >>= 1;
        ++l;
    }
    return l;
}

}  // namespace zopfli_detail

// Length symbol 257..285 of a match length 3..258.
constexpr int zopfli_length_symbol(int length) {
    return zopfli_detail::length_codes[length].symbol;
}
constexpr int zopfli_length_extra_bits(int length) {
    return zopfli_detail::length_codes[length].extra_bits;
}
constexpr int zopfli_length_extra_bits_value(int length) {
    return zopfli_detail::length_codes[length].extra_value;
}

// Extra-bit count of a literal/length symbol (0 for literals, the end code and 285).
constexpr int zopfli_length_symbol_extra_bits(int symbol) {
    if (symbol < 265 || symbol == zopfli_last_length_symbol) return 0;
    return (symbol - 261) / 4;
}
static_assert(zopfli_length_symbol_extra_bits(268) == 1 && zopfli_length_symbol_extra_bits(269) == 2);
static_assert(zopfli_length_symbol_extra_bits(284) == 5);

// Distance symbol 0..29 of a distance 1..32768: below 5 the symbol is d - 1; above, the
// symbol pairs the position of the top bit of d - 1 with the bit below it.
constexpr int zopfli_dist_symbol(int dist) {
    if (dist < 5) return dist - 1;
    const int l = zopfli_detail::floor_log2(static_cast<std::uint32_t>(dist - 1));
    return 2 * l + (((dist - 1) >> (l - 1)) & 1);
}
constexpr int zopfli_dist_extra_bits(int dist) {
    if (dist < 5) return 0;
    return zopfli_detail::floor_log2(static_cast<std::uint32_t>(dist - 1)) - 1;
}
constexpr int zopfli_dist_extra_bits_value(int dist) {
    if (dist < 5) return 0;
    const int l = zopfli_detail::floor_log2(static_cast<std::uint32_t>(dist - 1));
    return (dist - 1) & ((1 << (l - 1)) - 1);
}
// Extra-bit count of a distance symbol.
constexpr int zopfli_dist_symbol_extra_bits(int symbol) { return symbol < 4 ? 0 : symbol / 2 - 1; }

static_assert(zopfli_dist_symbol(5) == 4 && zopfli_dist_symbol(7) == 5 && zopfli_dist_symbol(9) == 6);
static_assert(zopfli_dist_symbol(32768) == 29 && zopfli_dist_extra_bits(32768) == 13);
static_assert(zopfli_dist_extra_bits_value(32768) == 8191 && zopfli_dist_extra_bits_value(6) == 1);
