// One pass over the cost tables: a general literal discount, per-symbol corrections, a long-match
// surcharge and the clamp.
#include "zopfli/cost_adjustments.h"

#include <algorithm>
#include <array>

namespace {

// Every literal is made this much cheaper; twice in a sub-block shorter than
// `short_block_bytes`, whose parse has the least evidence for its matches.
constexpr float literal_discount = 0.2f;
constexpr std::uint64_t short_block_bytes = 1000;

struct cost_correction {
    int symbol;
    float bits;
};
// Applied in order. Literal/length symbols: bytes 0, 1 and 255 (the commonest residuals of
// filtered rows), lengths 3 and 4 (257, 258), lengths 31-34 (272) and 163-258 (282-285).
constexpr std::array<cost_correction, 10> ll_corrections = {{
    {0, -1.2f}, {1, -0.4f}, {255, -0.5f}, {257, -0.8f}, {258, 0.3f},
    {272, 1.2f}, {282, 0.2f}, {283, 0.2f}, {284, 0.4f}, {285, 0.3f},
}};
// Distance symbols: distance 1 (runs, the pixel to the left) and 4 (the pixel to the left in
// 8-bit RGBA rows).
constexpr std::array<cost_correction, 2> d_corrections = {{{0, -1.5f}, {3, -1.4f}}};

// Length symbols from here on (lengths 23 and up) pay the surcharge of the form.
constexpr int long_match_first_symbol = 270;
constexpr float single_run_long_match_bits = 0.35f;
constexpr float iterated_long_match_bits = 0.4f;

constexpr float min_cost_bits = 1;
constexpr float max_cost_bits = 15;

}  // namespace

void zopfli_adjust_costs(zopfli_symbol_stats* stats, std::uint64_t block_length, zopfli_parse_form form) {
    const int discounts = block_length < short_block_bytes ? 2 : 1;
    for (int k = 0; k < discounts; ++k) {
        for (int b = 0; b < 256; ++b) stats->ll_symbols[b] -= literal_discount;
    }
    for (const cost_correction& c : ll_corrections) stats->ll_symbols[c.symbol] += c.bits;
    for (const cost_correction& c : d_corrections) stats->d_symbols[c.symbol] += c.bits;
    const float surcharge =
        form == zopfli_parse_form::single_run ? single_run_long_match_bits : iterated_long_match_bits;
    for (int s = long_match_first_symbol; s <= zopfli_last_length_symbol; ++s) stats->ll_symbols[s] += surcharge;
    for (int s = 0; s <= zopfli_last_length_symbol; ++s) {
        stats->ll_symbols[s] = std::clamp(stats->ll_symbols[s], min_cost_bits, max_cost_bits);
    }
    for (int s = 0; s <= zopfli_last_distance_symbol; ++s) {
        stats->d_symbols[s] = std::clamp(stats->d_symbols[s], min_cost_bits, max_cost_bits);
    }
}
