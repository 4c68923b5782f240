// The numbers of the DEFLATE format (RFC 1951) and the zlib wrapper (RFC 1950) as the stream
// compressor uses them: match limits, alphabet sizes, the extra-bit tables, the fixed code and
// the tables that map lengths and distances to their codes. Every table is computed at compile
// time from the few base numbers of the format, so nothing here is pasted.
#pragma once

#include <array>
#include <cstdint>

namespace zdeflate_format {

inline constexpr unsigned min_match = 3;
inline constexpr unsigned max_match = 258;
// A match search reads up to max_match bytes ahead and the hash needs min_match; one more byte
// keeps the lookahead test simple. The window keeps this much input ahead of the search.
inline constexpr unsigned min_lookahead = max_match + min_match + 1;

inline constexpr unsigned length_codes = 29;
inline constexpr unsigned literals = 256;
inline constexpr unsigned end_block = 256;
inline constexpr unsigned lit_len_codes = literals + 1 + length_codes;  // 286 used symbols
inline constexpr unsigned fixed_lit_len_codes = lit_len_codes + 2;     // 288 in the fixed code
inline constexpr unsigned dist_codes = 30;
inline constexpr unsigned bit_length_codes = 19;
inline constexpr unsigned max_code_bits = 15;
inline constexpr unsigned max_bit_length_bits = 7;

// Code-length alphabet: repeat the previous length 3-6 times, repeat a zero 3-10 and 11-138 times.
inline constexpr unsigned rep_3_6 = 16;
inline constexpr unsigned repz_3_10 = 17;
inline constexpr unsigned repz_11_138 = 18;

// Block types in the 2-bit field after the last-block bit.
inline constexpr unsigned stored_block = 0;
inline constexpr unsigned fixed_block = 1;
inline constexpr unsigned dynamic_block = 2;
inline constexpr unsigned max_stored_length = 65535;  // LEN is 16 bits

// Extra bits per length code (0..28), per distance code (0..29), per code-length symbol (0..18).
inline constexpr std::array<std::uint8_t, length_codes> length_extra_bits = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr std::array<std::uint8_t, dist_codes> dist_extra_bits = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
inline constexpr std::array<std::uint8_t, bit_length_codes> bit_length_extra_bits = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

// Order in which the code-length code's lengths are sent (most often used first).
inline constexpr std::array<std::uint8_t, bit_length_codes> bit_length_order = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// First length - 3 of each length code; code 28 is length 258 alone.
inline constexpr std::array<std::uint8_t, length_codes> length_base = [] {
    std::array<std::uint8_t, length_codes> base{};
    unsigned next = 0;
    for (unsigned code = 0; code + 1 < length_codes; ++code) {
        base[code] = static_cast<std::uint8_t>(next);
        next += 1u << length_extra_bits[code];
    }
    base[length_codes - 1] = max_match - min_match;
    return base;
}();

// First distance - 1 of each distance code.
inline constexpr std::array<std::uint16_t, dist_codes> dist_base = [] {
    std::array<std::uint16_t, dist_codes> base{};
    unsigned next = 0;
    for (unsigned code = 0; code < dist_codes; ++code) {
        base[code] = static_cast<std::uint16_t>(next);
        next += 1u << dist_extra_bits[code];
    }
    return base;
}();
static_assert(dist_base[dist_codes - 1] + (1u << dist_extra_bits[dist_codes - 1]) == 32768);

// Length code of each length - 3 (0..255). Length 258 could also be code 27 with all extra
// bits set; code 28 says it in no extra bits, so it takes the last entry.
inline constexpr std::array<std::uint8_t, 256> length_code = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned code = 0; code + 1 < length_codes; ++code)
        for (unsigned n = 0; n < (1u << length_extra_bits[code]); ++n)
            table[length_base[code] + n] = static_cast<std::uint8_t>(code);
    table[max_match - min_match] = length_codes - 1;
    return table;
}();

// Distance code of distance - 1: entries 0..255 are direct, entries 256..511 hold the code of
// (distance - 1) >> 7 for the larger distances, whose codes all span multiples of 128.
inline constexpr unsigned dist_code_split = 256;
inline constexpr unsigned dist_code_shift = 7;
inline constexpr std::array<std::uint8_t, 512> dist_code_table = [] {
    std::array<std::uint8_t, 512> table{};
    for (unsigned code = 0; code < dist_codes; ++code)
        for (unsigned n = 0; n < (1u << dist_extra_bits[code]); ++n) {
            const unsigned dist = dist_base[code] + n;
            if (dist < dist_code_split) table[dist] = static_cast<std::uint8_t>(code);
            else table[dist_code_split + (dist >> dist_code_shift)] = static_cast<std::uint8_t>(code);
        }
    return table;
}();

[[nodiscard]] constexpr unsigned dist_code(unsigned dist_minus_one) {
    return dist_minus_one < dist_code_split
               ? dist_code_table[dist_minus_one]
               : dist_code_table[dist_code_split + (dist_minus_one >> dist_code_shift)];
}

// One symbol of a code: its bit-reversed code (DEFLATE sends codes most significant bit first
// into a least-significant-first bit stream) and its length.
struct code_entry {
    std::uint16_t code = 0;
    std::uint16_t len = 0;
};

[[nodiscard]] constexpr unsigned reverse_bits(unsigned code, unsigned len) {
    unsigned reversed = 0;
    for (unsigned i = 0; i < len; ++i) {
        reversed = (reversed << 1) | (code & 1u);
        code >>= 1;
    }
    return reversed;
}

// First canonical code of each bit length (RFC 1951 section 3.2.2), from the number of codes
// of each length; codes of one length follow in symbol order.
[[nodiscard]] constexpr std::array<unsigned, max_code_bits + 1> first_codes(const std::uint16_t* length_counts) {
    std::array<unsigned, max_code_bits + 1> next_code{};
    unsigned code = 0;
    for (unsigned bits = 1; bits <= max_code_bits; ++bits) {
        code = (code + length_counts[bits - 1]) << 1;
        next_code[bits] = code;
    }
    return next_code;
}

// The fixed literal/length code: lengths 8 for 0-143, 9 for 144-255, 7 for 256-279, 8 for
// 280-287.
inline constexpr std::array<code_entry, fixed_lit_len_codes> fixed_lit_len_code = [] {
    std::array<std::uint8_t, fixed_lit_len_codes> lengths{};
    std::array<std::uint16_t, max_code_bits + 1> counts{};
    for (unsigned n = 0; n < fixed_lit_len_codes; ++n) {
        lengths[n] = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
        ++counts[lengths[n]];
    }
    auto next_code = first_codes(counts.data());
    std::array<code_entry, fixed_lit_len_codes> codes{};
    for (unsigned n = 0; n < fixed_lit_len_codes; ++n)
        codes[n] = {static_cast<std::uint16_t>(reverse_bits(next_code[lengths[n]]++, lengths[n])), lengths[n]};
    return codes;
}();

// The fixed distance code: 5 bits for every code.
inline constexpr unsigned fixed_dist_bits = 5;
inline constexpr std::array<code_entry, dist_codes> fixed_dist_code = [] {
    std::array<code_entry, dist_codes> codes{};
    for (unsigned n = 0; n < dist_codes; ++n)
        codes[n] = {static_cast<std::uint16_t>(reverse_bits(n, fixed_dist_bits)),
                    static_cast<std::uint16_t>(fixed_dist_bits)};
    return codes;
}();

// zlib wrapper (RFC 1950).
inline constexpr unsigned deflate_method = 8;
inline constexpr unsigned zlib_check_base = 31;   // (CMF * 256 + FLG) is a multiple of 31
inline constexpr unsigned preset_dict_flag = 0x20;
inline constexpr unsigned level_flags_shift = 6;
inline constexpr unsigned window_info_shift = 4;
inline constexpr unsigned min_window_bits = 8;

}  // namespace zdeflate_format
