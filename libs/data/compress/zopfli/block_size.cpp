// Block sizes from histograms and lengths.
#include "zopfli/block_size.h"

#include <algorithm>

#include "zopfli/code_lengths.h"
#include "zopfli/count_smoothing.h"
#include "zopfli/tree_encoding.h"

namespace {

// Fixed codes (RFC 1951, 3.2.6): literal/length symbol ranges and their code lengths.
struct fixed_range {
    int first;
    int last;
    std::uint32_t bits;
};
// Inclusive symbol ranges that together cover literal/length symbols 0..287; the fill below adds
// one to `last` so each range's final symbol is set too.
constexpr std::array<fixed_range, 4> fixed_ll_ranges = {{{0, 143, 8}, {144, 255, 9}, {256, 279, 7},
                                                         {280, 287, 8}}};
constexpr std::uint32_t fixed_d_bits = 5;

}  // namespace

// Each counted symbol costs its code length plus its extra bits, times its count: for example, a
// count of 10 with a 7-bit code and 1 extra bit adds 80 bits. Only symbols up to the last length
// and distance symbol are summed.
std::uint64_t zopfli_block_symbol_cost(const zopfli_ll_counts& ll_counts,
                                       const zopfli_d_counts& d_counts,
                                       const zopfli_ll_lengths& ll_lengths,
                                       const zopfli_d_lengths& d_lengths) {
    std::uint64_t bits = 0;
    for (int s = 0; s <= zopfli_last_length_symbol; ++s) {
        bits += ll_counts[s] * (ll_lengths[s] + static_cast<std::uint64_t>(zopfli_length_symbol_extra_bits(s)));
    }
    for (int s = 0; s <= zopfli_last_distance_symbol; ++s) {
        bits += d_counts[s] * (d_lengths[s] + static_cast<std::uint64_t>(zopfli_dist_symbol_extra_bits(s)));
    }
    return bits;
}

zopfli_status zopfli_get_dynamic_lengths(const zopfli_ll_counts& ll_counts,
                                         const zopfli_d_counts& d_counts,
                                         zopfli_ll_lengths* ll_lengths,
                                         zopfli_d_lengths* d_lengths, std::uint64_t* data_bits) {
    // The smoothing works on copies, so the caller's counts stay exact for the data-bit sum below,
    // which prices what the block really contains.
    zopfli_ll_counts ll_smoothed = ll_counts;
    zopfli_d_counts d_smoothed = d_counts;
    ZOPFLI_TRY(zopfli_optimize_huffman_for_rle_exit(d_smoothed));
    ZOPFLI_TRY(zopfli_optimize_huffman_for_rle_exit(ll_smoothed));
    // Lengths are capped at `zopfli_max_code_bits`, so the result stays a valid DEFLATE code even
    // where a plain Huffman tree would grow deeper.
    ZOPFLI_TRY(zopfli_length_limited_code_lengths(ll_smoothed, zopfli_max_code_bits, *ll_lengths));
    ZOPFLI_TRY(zopfli_length_limited_code_lengths(d_smoothed, zopfli_max_code_bits, *d_lengths));
    *data_bits = zopfli_block_symbol_cost(ll_counts, d_counts, *ll_lengths, *d_lengths);
    return zopfli_status::ok;
}

zopfli_status zopfli_dynamic_block_size(const zopfli_ll_counts& ll_counts, const zopfli_d_counts& d_counts,
                                        int tree_mode, double* bits) {
    zopfli_ll_lengths ll_lengths{};
    zopfli_d_lengths d_lengths{};
    std::uint64_t data_bits = 0;
    ZOPFLI_TRY(zopfli_get_dynamic_lengths(ll_counts, d_counts, &ll_lengths, &d_lengths, &data_bits));
    std::uint64_t tree_bits = 0;
    // Only the header's size is wanted here, so no tree options are returned.
    ZOPFLI_TRY(zopfli_calculate_tree_size(ll_lengths, &d_lengths, tree_mode, &tree_bits, nullptr));
    *bits = static_cast<double>(zopfli_block_header_bits + tree_bits + data_bits);
    return zopfli_status::ok;
}

void zopfli_fixed_code_lengths(zopfli_ll_lengths* ll_lengths, zopfli_d_lengths* d_lengths) {
    for (const fixed_range& r : fixed_ll_ranges) {
        std::fill(ll_lengths->begin() + r.first, ll_lengths->begin() + r.last + 1, r.bits);
    }
    d_lengths->fill(fixed_d_bits);
}

zopfli_status zopfli_calculate_block_size(const zopfli_lz77_store& store, std::uint64_t lstart,
                                          std::uint64_t lend, int btype, int tree_mode,
                                          double* bits) {
    // `lend` is clamped to the store's size so the histogram never reads past the last symbol;
    // `lstart` is passed through unchanged.
    lend = std::min(lend, store.size);
    zopfli_ll_counts ll_counts;
    zopfli_d_counts d_counts;
    zopfli_lz77_histogram(store, lstart, lend, &ll_counts, &d_counts);
    zopfli_ll_lengths ll_lengths{};
    zopfli_d_lengths d_lengths{};
    // Only btype 1 takes the fixed path; every other value falls through to dynamic sizing.
    if (btype == 1) {
        // Fixed codes need no header beyond the block header; the histogram carries the end code.
        zopfli_fixed_code_lengths(&ll_lengths, &d_lengths);
        *bits = static_cast<double>(zopfli_block_header_bits +
                                    zopfli_block_symbol_cost(ll_counts, d_counts, ll_lengths, d_lengths));
        return zopfli_status::ok;
    }
    return zopfli_dynamic_block_size(ll_counts, d_counts, tree_mode, bits);
}
