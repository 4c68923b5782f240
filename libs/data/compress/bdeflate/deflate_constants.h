// The numbers of the DEFLATE format (RFC 1951) that bdeflate writes, and the compressor's own
// limits on them. Tables here are constant and shared by every compressor object.
#pragma once

#include <array>
#include <cstdint>

namespace bdeflate_format {

// Block types, the 2 bits after the final flag.
inline constexpr std::uint32_t block_type_stored = 0;
inline constexpr std::uint32_t block_type_static = 1;
inline constexpr std::uint32_t block_type_dynamic = 2;
inline constexpr std::uint32_t block_header_bits = 3;

// Alphabet sizes: 256 literals, end of block, 29 length slots (two more symbols are defined
// but never sent); 30 distance symbols of 32; 19 code-length (precode) symbols.
inline constexpr unsigned num_literals = 256;
inline constexpr unsigned end_of_block = 256;
inline constexpr unsigned first_length_symbol = 257;
inline constexpr unsigned num_length_slots = 29;
inline constexpr unsigned num_litlen_symbols = 288;
inline constexpr unsigned num_offset_symbols = 32;
inline constexpr unsigned num_used_offset_symbols = 30;
inline constexpr unsigned num_precode_symbols = 19;

// DEFLATE allows 15-bit literal/length codewords; 14 keeps four literals within one flush of
// the bit writer. Distance codes use the full 15, the precode its 7.
inline constexpr unsigned max_litlen_codeword_length = 14;
inline constexpr unsigned max_offset_codeword_length = 15;
inline constexpr unsigned max_precode_codeword_length = 7;
inline constexpr unsigned max_any_codeword_length = 15;

// Fields of the dynamic block header and of a stored block.
inline constexpr unsigned min_litlen_codes_sent = 257;
inline constexpr unsigned min_offset_codes_sent = 1;
inline constexpr unsigned min_precode_lengths_sent = 4;
inline constexpr unsigned litlen_count_bits = 5;
inline constexpr unsigned offset_count_bits = 5;
inline constexpr unsigned precode_count_bits = 4;
inline constexpr unsigned precode_length_bits = 3;
inline constexpr std::uint32_t max_stored_block_length = 65535;
inline constexpr std::uint32_t stored_length_field_bytes = 4;  // LEN and its complement NLEN

// Precode symbols that repeat: 16 repeats the previous length 3-6 times, 17 sends 3-10 zeros,
// 18 sends 11-138 zeros.
inline constexpr unsigned precode_repeat_previous = 16;
inline constexpr unsigned precode_short_zero_run = 17;
inline constexpr unsigned precode_long_zero_run = 18;
inline constexpr std::array<std::uint8_t, num_precode_symbols> precode_extra_bits = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
// The order in which precode lengths are sent.
inline constexpr std::array<std::uint8_t, num_precode_symbols> precode_order = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Matches.
inline constexpr std::uint32_t min_match_length = 3;
inline constexpr std::uint32_t max_match_length = 258;
inline constexpr std::uint32_t window_size = 32768;

// Length slot s covers lengths length_base[s] .. + 2^length_extra_bits[s] - 1.
inline constexpr std::array<std::uint16_t, num_length_slots> length_base = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::array<std::uint8_t, num_length_slots> length_extra_bits = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Distance symbol s covers distances offset_base[s] .. + 2^offset_extra_bits[s] - 1. The two
// symbols past the 30 defined ones are never used; they carry no extra bits.
inline constexpr std::array<std::uint16_t, num_offset_symbols> offset_base = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
inline constexpr std::array<std::uint8_t, num_offset_symbols> offset_extra_bits = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13,
    0, 0};

// Each slot starts where the previous one's extra bits end; the last ones reach 258 and 32,768.
inline constexpr bool slot_tables_are_contiguous() {
    for (unsigned s = 0; s + 2 < num_length_slots; ++s)
        if (length_base[s] + (1u << length_extra_bits[s]) != length_base[s + 1]) return false;
    for (unsigned s = 0; s + 1 < num_used_offset_symbols; ++s)
        if (offset_base[s] + (1u << offset_extra_bits[s]) != offset_base[s + 1]) return false;
    return length_base[27] + (1u << length_extra_bits[27]) - 1 == 258 &&
           offset_base[29] + (1u << offset_extra_bits[29]) - 1 == window_size;
}
static_assert(slot_tables_are_contiguous());

// The length slot of every match length, indexed by length (0-2 unused).
inline constexpr std::array<std::uint8_t, max_match_length + 1> length_slot = [] {
    std::array<std::uint8_t, max_match_length + 1> slots{};
    unsigned slot = 0;
    for (unsigned len = min_match_length; len <= max_match_length; ++len) {
        while (slot + 1 < num_length_slots && length_base[slot + 1] <= len) ++slot;
        slots[len] = static_cast<std::uint8_t>(slot);
    }
    return slots;
}();
static_assert(length_slot[3] == 0 && length_slot[10] == 7 && length_slot[11] == 8 &&
              length_slot[257] == 27 && length_slot[258] == 28);

// The fixed code of static blocks, as code lengths.
inline constexpr unsigned static_litlen_length(unsigned symbol) {
    return symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
}
inline constexpr unsigned static_offset_length = 5;

}  // namespace bdeflate_format
