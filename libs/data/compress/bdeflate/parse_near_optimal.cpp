// Near-optimal parsing. A block is parsed in two phases. First every position is searched once
// in the binary trees and its matches are kept in the match cache. Then a shortest path
// through the block is found backwards over the cached matches, pricing symbols by a cost
// model; the path's symbols give a Huffman code, the code gives a new cost model, and the
// path search runs again, `optimization_passes` times in all. The cost model starts each
// compression from fixed estimates and is carried, softened, from one block to the next.
#include <algorithm>
#include <cstring>

#include "bdeflate/block_output.h"
#include "bdeflate/bt_matchfinder.h"
#include "bdeflate/huffman.h"
#include "bdeflate/parsers.h"

namespace f = bdeflate_format;

namespace {

// Cost estimates in eighths of a bit before any code is known: a literal about 8 bits, a length
// or distance symbol a little over 7 and 5 bits, plus their extra bits.
constexpr std::uint32_t bit_cost = 8;
constexpr std::uint32_t default_literal_cost = 66;
constexpr std::uint32_t default_length_cost = 60;
constexpr std::uint32_t default_offset_cost = 39;
// Prices for symbols the current code does not contain: unknown but surely long.
constexpr std::uint32_t unused_literal_bits = 13;
constexpr std::uint32_t unused_length_bits = 13;
constexpr std::uint32_t unused_offset_bits = 10;
// Nodes past the block end cost this much, so no match crosses into the next block; it is far
// above any real path's cost and leaves room to add symbol costs without overflow.
constexpr std::uint32_t infinite_cost = 0x80000000u;

struct gather_state {
    const std::uint8_t* in_end;
    const std::uint8_t* observed_until;  // positions before this are covered by an observation
};

std::uint32_t max_len_at(const std::uint8_t* in_next, const std::uint8_t* in_end) {
    return static_cast<std::uint32_t>(
        std::min<std::size_t>(static_cast<std::size_t>(in_end - in_next), f::max_match_length));
}

// The split observations follow what a greedy parse would have emitted.
void observe_position(bdeflate_compressor& c, gather_state& g, const std::uint8_t* in_next,
                      std::uint32_t best_len) {
    if (in_next < g.observed_until) return;
    constexpr std::uint32_t min_observed_match = 4;
    if (best_len >= min_observed_match) {
        bdeflate_observe_match(c.split, best_len);
        g.observed_until = in_next + best_len;
    } else {
        bdeflate_observe_literal(c.split, *in_next);
        g.observed_until = in_next + 1;
    }
}

// Searches the block's positions into the match cache until the block ends. Returns the
// block's end and leaves the cache's end in `cache_end`.
const std::uint8_t* gather_matches(bdeflate_compressor& c, bdeflate_bt_cursor& bt,
                                   const std::uint8_t* block_begin, const std::uint8_t* in_end,
                                   bdeflate_match*& cache_end) {
    bdeflate_near_optimal_area& area = *c.near_optimal;
    const std::uint8_t* const block_max_end =
        block_begin + std::min<std::size_t>(static_cast<std::size_t>(in_end - block_begin), bdeflate_max_block_length);
    const bdeflate_match* const cache_limit = area.match_cache + bdeflate_match_cache_length;
    bdeflate_match* cache = area.match_cache;
    gather_state g{in_end, block_begin};
    const std::uint8_t* in_next = block_begin;
    bdeflate_init_split_stats(c.split);
    do {
        const std::uint32_t max_len = max_len_at(in_next, in_end);
        const std::uint32_t nice_len = std::min(c.nice_match_length, max_len);
        std::uint32_t best_len = 0;
        bdeflate_match* count_entry = cache;
        if (max_len >= bdeflate_min_search_bytes) {
            count_entry = bdeflate_bt_advance<true>(bt, in_next, max_len, nice_len, c.max_search_depth,
                                                     cache, best_len);
        }
        const auto num_matches = static_cast<std::uint16_t>(count_entry - cache);
        if (num_matches == 0) best_len = 0;
        *count_entry = {num_matches, *in_next};
        cache = count_entry + 1;
        observe_position(c, g, in_next, best_len);
        ++in_next;

        if (best_len >= nice_len && num_matches != 0) {
            // A long match: its positions are entered but not searched. The skip stops at the
            // block's length limit so that every block fits the path nodes; the positions past
            // it start the next block and are searched there.
            const std::uint32_t skip = std::min<std::uint32_t>(
                best_len - 1, static_cast<std::uint32_t>(block_max_end - in_next));
            for (std::uint32_t i = 0; i < skip; ++i, ++in_next) {
                const std::uint32_t skip_max_len = max_len_at(in_next, in_end);
                if (skip_max_len >= bdeflate_min_search_bytes) {
                    std::uint32_t unused = 0;
                    bdeflate_bt_advance<false>(bt, in_next, skip_max_len,
                                               std::min(c.nice_match_length, skip_max_len),
                                               c.max_search_depth, nullptr, unused);
                }
                *cache++ = {0, *in_next};
            }
        }
    } while (in_next < block_max_end && cache < cache_limit &&
             !bdeflate_block_end_reached(c.split, static_cast<std::uint32_t>(in_next - block_begin),
                                         bdeflate_max_block_length,
                                         static_cast<std::size_t>(in_end - in_next)));
    cache_end = cache;
    return in_next;
}

void set_default_costs(bdeflate_costs& costs) {
    std::fill(std::begin(costs.literal), std::end(costs.literal), default_literal_cost);
    for (std::uint32_t len = f::min_match_length; len <= f::max_match_length; ++len)
        costs.length[len] = default_length_cost + bit_cost * f::length_extra_bits[f::length_slot[len]];
    for (unsigned sym = 0; sym < f::num_offset_symbols; ++sym)
        costs.offset_symbol[sym] = default_offset_cost + bit_cost * f::offset_extra_bits[sym];
}

// Moves each cost half way back towards its default: the previous block's code is a guess for
// this one, but a weaker one than its own would be.
void soften_costs(bdeflate_costs& costs) {
    bdeflate_costs defaults;
    set_default_costs(defaults);
    const auto soften = [](std::uint32_t& cost, std::uint32_t target) {
        const std::int32_t diff = static_cast<std::int32_t>(target) - static_cast<std::int32_t>(cost);
        cost = static_cast<std::uint32_t>(static_cast<std::int32_t>(cost) + (diff >> 1));
    };
    for (unsigned i = 0; i < f::num_literals; ++i) soften(costs.literal[i], defaults.literal[i]);
    for (std::uint32_t len = f::min_match_length; len <= f::max_match_length; ++len)
        soften(costs.length[len], defaults.length[len]);
    for (unsigned sym = 0; sym < f::num_offset_symbols; ++sym)
        soften(costs.offset_symbol[sym], defaults.offset_symbol[sym]);
}

// Costs from the code the last path would get.
void set_costs_from_code(bdeflate_costs& costs, const bdeflate_codes& code) {
    for (unsigned i = 0; i < f::num_literals; ++i) {
        const std::uint32_t len = code.litlen_lengths[i];
        costs.literal[i] = bit_cost * (len != 0 ? len : unused_literal_bits);
    }
    for (std::uint32_t len = f::min_match_length; len <= f::max_match_length; ++len) {
        const unsigned slot = f::length_slot[len];
        const std::uint32_t code_len = code.litlen_lengths[f::first_length_symbol + slot];
        costs.length[len] = bit_cost * ((code_len != 0 ? code_len : unused_length_bits) + f::length_extra_bits[slot]);
    }
    for (unsigned sym = 0; sym < f::num_offset_symbols; ++sym) {
        const std::uint32_t code_len = code.offset_lengths[sym];
        costs.offset_symbol[sym] = bit_cost * ((code_len != 0 ? code_len : unused_offset_bits) + f::offset_extra_bits[sym]);
    }
}

// Cheapest path from each position to the block end, walking the cache backwards (a position's
// count entry follows its matches). Each length is priced with the nearest distance that
// offers it: the matches come in increasing length and distance.
void find_min_cost_path(bdeflate_compressor& c, std::uint32_t block_length, const bdeflate_match* cache_end) {
    bdeflate_near_optimal_area& area = *c.near_optimal;
    bdeflate_optimum_node* nodes = area.nodes;
    const bdeflate_costs& costs = area.costs;
    const bdeflate_match* cache = cache_end;
    nodes[block_length].cost_to_end = 0;
    for (std::uint32_t pos = block_length; pos-- > 0;) {
        --cache;
        const std::uint32_t num_matches = cache->length;
        const std::uint8_t byte = static_cast<std::uint8_t>(cache->offset);
        std::uint32_t best_cost = costs.literal[byte] + nodes[pos + 1].cost_to_end;
        std::uint32_t best_item = (std::uint32_t{byte} << bdeflate_item_length_bits) | 1;
        const bdeflate_match* matches = cache - num_matches;
        std::uint32_t len = f::min_match_length;
        for (const bdeflate_match* m = matches; m != cache; ++m) {
            const std::uint32_t offset = m->offset;
            const std::uint32_t offset_cost = costs.offset_symbol[bdeflate_offset_symbol(c, offset)];
            const std::uint32_t offset_bits = offset << bdeflate_item_length_bits;
            // Without a branch: which length is cheapest cannot be guessed, and a missed guess per
            // length cost more than the comparison. A strictly smaller cost still wins alone.
            for (; len <= m->length; ++len) {
                const std::uint32_t cost = offset_cost + costs.length[len] + nodes[pos + len].cost_to_end;
                const bool better = cost < best_cost;
                best_cost = better ? cost : best_cost;
                best_item = better ? (offset_bits | len) : best_item;
            }
        }
        nodes[pos].cost_to_end = best_cost;
        nodes[pos].item = best_item;
        cache = matches;
    }
}

// Symbol counts of the path from node 0.
void count_path_symbols(bdeflate_compressor& c, std::uint32_t block_length) {
    std::memset(&c.freqs, 0, sizeof c.freqs);
    const bdeflate_optimum_node* nodes = c.near_optimal->nodes;
    for (std::uint32_t pos = 0; pos < block_length;) {
        const std::uint32_t item = nodes[pos].item;
        const std::uint32_t length = item & bdeflate_item_length_mask;
        const std::uint32_t offset = item >> bdeflate_item_length_bits;
        if (length == 1) {
            ++c.freqs.litlen[offset];
        } else {
            ++c.freqs.litlen[f::first_length_symbol + f::length_slot[length]];
            ++c.freqs.offset[bdeflate_offset_symbol(c, offset)];
        }
        pos += length;
    }
}

void optimize_block(bdeflate_compressor& c, std::uint32_t block_length, const bdeflate_match* cache_end,
                    bool first_block) {
    bdeflate_near_optimal_area& area = *c.near_optimal;
    const std::uint32_t sentinel_end = std::min(block_length + f::max_match_length - 1, bdeflate_num_optimum_nodes - 1);
    for (std::uint32_t i = block_length + 1; i <= sentinel_end; ++i) area.nodes[i].cost_to_end = infinite_cost;

    if (first_block) {
        set_default_costs(area.costs);
    } else {
        soften_costs(area.costs);
    }
    for (std::uint32_t pass = 1;; ++pass) {
        find_min_cost_path(c, block_length, cache_end);
        count_path_symbols(c, block_length);
        if (pass >= c.optimization_passes) break;
        bdeflate_make_huffman_code(f::num_litlen_symbols, f::max_litlen_codeword_length, c.freqs.litlen,
                                   c.dynamic_code.litlen_lengths, c.dynamic_code.litlen_codewords);
        bdeflate_make_huffman_code(f::num_offset_symbols, f::max_offset_codeword_length, c.freqs.offset,
                                   c.dynamic_code.offset_lengths, c.dynamic_code.offset_codewords);
        set_costs_from_code(area.costs, c.dynamic_code);
    }
}

}  // namespace

void bdeflate_compress_near_optimal(bdeflate_compressor& c, const std::uint8_t* in, std::size_t in_length,
                                    bdeflate_output_bitstream& os) {
    const std::uint8_t* const in_end = in + in_length;
    const std::uint8_t* in_next = in;
    bdeflate_bt_cursor bt;
    bdeflate_bt_init(bt, &c.near_optimal->mf, in);
    bool first_block = true;
    do {
        const std::uint8_t* const block_begin = in_next;
        bdeflate_match* cache_end = nullptr;
        in_next = gather_matches(c, bt, block_begin, in_end, cache_end);
        const auto block_length = static_cast<std::uint32_t>(in_next - block_begin);
        optimize_block(c, block_length, cache_end, first_block);
        bdeflate_flush_block(c, os, block_begin, block_length, in_next == in_end, true);
        first_block = false;
    } while (in_next != in_end && !bdeflate_overflowed(os));
}
