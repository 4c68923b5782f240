// Entropy costs and the mixing of statistics.
#include "zopfli/statistics.h"

#include <cmath>

namespace {

// Tables of at most this many symbols are distance tables (32 symbols, against 288).
constexpr std::size_t small_table_symbols = 49;
// An unused distance symbol costs at most this much in a large block: the parse should still try
// a distance it has not used yet, whose code a real tree would make about this long.
constexpr float unused_distance_cap_bits = 10;

float log2f_of(std::uint64_t v) { return static_cast<float>(std::log2(static_cast<double>(v))); }

}  // namespace

void zopfli_calculate_entropy(std::span<const std::uint64_t> counts, std::span<float> costs) {
    const std::size_t n = counts.size();
    // The counts of one sub-block are bounded by its length (at most one master block, counted
    // twice over by the weighting), so the 64-bit sum never wraps.
    std::uint64_t total = 0;
    for (const std::uint64_t c : counts) total += c;
    const float log_total = total != 0 ? log2f_of(total) : static_cast<float>(std::log(static_cast<double>(n)));
    const float unused = log_total > unused_distance_cap_bits && n <= small_table_symbols
                             ? unused_distance_cap_bits
                             : log_total;
    for (std::size_t s = 0; s < n; ++s) {
        if (counts[s] == 0) {
            costs[s] = unused;
            continue;
        }
        const float bits = log_total - log2f_of(counts[s]);
        costs[s] = bits < 0 ? 0 : bits;
    }
}

void zopfli_calculate_costs(zopfli_symbol_stats* stats) {
    zopfli_calculate_entropy(stats->litlens, stats->ll_symbols);
    zopfli_calculate_entropy(stats->dists, stats->d_symbols);
}

void zopfli_get_statistics(const zopfli_lz77_store& store, std::uint64_t lstart, std::uint64_t lend,
                           zopfli_symbol_stats* stats) {
    zopfli_lz77_histogram(store, lstart, lend, &stats->litlens, &stats->dists);
    zopfli_calculate_costs(stats);
}

void zopfli_blend_costs(const zopfli_symbol_stats& a, zopfli_symbol_stats* b, float x) {
    const float keep = 1 - x;
    for (int s = 0; s < zopfli_num_ll; ++s) b->ll_symbols[s] = b->ll_symbols[s] * keep + a.ll_symbols[s] * x;
    for (int s = 0; s < zopfli_num_d; ++s) b->d_symbols[s] = b->d_symbols[s] * keep + a.d_symbols[s] * x;
}

void zopfli_add_weighted_counts(const zopfli_symbol_stats& last, zopfli_symbol_stats* current) {
    // Integer halving equals trunc(count + 0.5 x last) exactly, at any count: no float rounding
    // and no 32-bit intermediate.
    for (int s = 0; s < zopfli_num_ll; ++s) current->litlens[s] += last.litlens[s] / 2;
    for (int s = 0; s < zopfli_num_d; ++s) current->dists[s] += last.dists[s] / 2;
    current->litlens[zopfli_end_of_block] = 1;
    zopfli_calculate_costs(current);
}
