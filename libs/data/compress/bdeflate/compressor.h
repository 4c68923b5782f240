// The compressor object behind bdeflate.h: the level's parser and parameters, the pending
// block's symbol counts and codes, the split statistics, the dynamic-header work area and the
// parser's own working area. Everything a compression needs is here, sized for the largest
// block, so a compression allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "bdeflate/bit_writer.h"
#include "bdeflate/block_split.h"
#include "bdeflate/bt_matchfinder.h"
#include "bdeflate/deflate_constants.h"
#include "bdeflate/hc_matchfinder.h"
#include "bdeflate/level_table.h"

struct bdeflate_compressor;

// A parser compresses the whole input (more than 15 bytes) into the bit writer, block by block.
using bdeflate_parser = void (*)(bdeflate_compressor& c, const std::uint8_t* in,
                                 std::size_t in_length, bdeflate_output_bitstream& os);

struct bdeflate_frequencies {
    std::uint32_t litlen[bdeflate_format::num_litlen_symbols];
    std::uint32_t offset[bdeflate_format::num_offset_symbols];
};

struct bdeflate_codes {
    std::uint32_t litlen_codewords[bdeflate_format::num_litlen_symbols];
    std::uint8_t litlen_lengths[bdeflate_format::num_litlen_symbols];
    std::uint32_t offset_codewords[bdeflate_format::num_offset_symbols];
    std::uint8_t offset_lengths[bdeflate_format::num_offset_symbols];
};

// Run-length items of the dynamic header cover the literal/length and distance lengths.
inline constexpr unsigned bdeflate_max_precode_items =
    bdeflate_format::num_litlen_symbols + bdeflate_format::num_offset_symbols;

struct bdeflate_precode_work {
    std::uint32_t counts[bdeflate_format::num_precode_symbols];
    std::uint8_t lengths[bdeflate_format::num_precode_symbols];
    std::uint32_t codewords[bdeflate_format::num_precode_symbols];
    std::uint32_t items[bdeflate_max_precode_items];  // symbol | extra bits << 5
    unsigned num_litlen_codes;   // literal/length code lengths sent
    unsigned num_offset_codes;   // distance code lengths sent
    unsigned num_precode_lengths;  // precode lengths sent
    unsigned num_items;
};
inline constexpr unsigned bdeflate_precode_item_extra_shift = 5;

// One record of the greedy, lazy and literal parsers: copy a literal run, then one match
// (none when the length is 0: the closing record of a block).
struct bdeflate_sequence {
    std::uint32_t litrunlen_and_length;
    std::uint16_t offset;
    std::uint8_t offset_symbol;
    std::uint8_t length_slot;
};
inline constexpr unsigned bdeflate_sequence_length_shift = 23;
inline constexpr std::uint32_t bdeflate_sequence_litrunlen_mask = (1u << bdeflate_sequence_length_shift) - 1;
static_assert(bdeflate_format::max_match_length < (1u << (32 - bdeflate_sequence_length_shift)));

// A match needs 3 bytes, and a block ends as soon as it reaches its length limit, so a block
// holds at most this many matches; one more record closes the list.
inline constexpr std::uint32_t bdeflate_max_block_matches =
    (bdeflate_max_block_length + bdeflate_format::min_match_length - 1) / bdeflate_format::min_match_length;
static_assert(bdeflate_max_block_length + bdeflate_format::max_match_length <= bdeflate_sequence_litrunlen_mask);

struct bdeflate_hc_area {
    bdeflate_hc_matchfinder mf;
    bdeflate_sequence sequences[bdeflate_max_block_matches + 1];
};

// Near-optimal working storage. The match cache holds a block's matches; the block ends once
// it holds bdeflate_match_cache_length entries, and one more step can add at most the deepest
// search's matches (plus a length-3 one), its count entry and the count entries of a skipped
// maximal match, which the slack absorbs.
inline constexpr std::uint32_t bdeflate_match_cache_length = 1500000;
inline constexpr std::uint32_t bdeflate_match_cache_slack = 513;
static_assert(bdeflate_deepest_search + 2 + (bdeflate_format::max_match_length - 1) <= bdeflate_match_cache_slack);

// Path item: (distance << 9) | length; a length of 1 is a literal, its byte in the distance field.
inline constexpr unsigned bdeflate_item_length_bits = 9;
inline constexpr std::uint32_t bdeflate_item_length_mask = (1u << bdeflate_item_length_bits) - 1;
struct bdeflate_optimum_node {
    std::uint32_t cost_to_end;  // eighths of a bit
    std::uint32_t item;
};
// A match starting in the last byte of the longest block reaches 257 nodes past it.
inline constexpr std::uint32_t bdeflate_num_optimum_nodes =
    bdeflate_max_block_length + bdeflate_format::max_match_length;

// Symbol costs of the near-optimal parser in eighths of a bit.
struct bdeflate_costs {
    std::uint32_t literal[bdeflate_format::num_literals];
    std::uint32_t length[bdeflate_format::max_match_length + 1];
    std::uint32_t offset_symbol[bdeflate_format::num_offset_symbols];
};

struct bdeflate_near_optimal_area {
    bdeflate_bt_matchfinder mf;
    bdeflate_match match_cache[bdeflate_match_cache_length + bdeflate_match_cache_slack];
    bdeflate_optimum_node nodes[bdeflate_num_optimum_nodes];
    bdeflate_costs costs;
};

struct alignas(16) bdeflate_compressor {
    bdeflate_parser parser;
    bdeflate_frequencies freqs;
    bdeflate_codes dynamic_code;
    bdeflate_codes static_code;
    bdeflate_split_stats split;
    std::uint8_t offset_slot[bdeflate_format::window_size];  // distance symbol of distance d at [d - 1]
    std::uint32_t nice_match_length;
    std::uint32_t max_search_depth;
    std::uint32_t optimization_passes;
    unsigned level;
    bdeflate_precode_work precode;
    // The parser's area: hash chains and the sequence list (greedy, lazy and the literal
    // parser, which uses only the list), or the near-optimal parser's storage.
    std::unique_ptr<bdeflate_hc_area> hc;
    std::unique_ptr<bdeflate_near_optimal_area> near_optimal;
};

// Distance symbol of a distance 1..32,768.
inline unsigned bdeflate_offset_symbol(const bdeflate_compressor& c, std::uint32_t distance) {
    return c.offset_slot[distance - 1];
}
