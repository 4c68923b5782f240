// Histograms by difference. A histogram here is a pair of count tables whose end-of-block count
// is forced to 1 after every sum or difference (no store symbol is the end code, so the forced
// count is the only one it ever holds).
#include "zopfli/split_cost.h"

#include "zopfli/block_size.h"

namespace {

struct histogram {
    zopfli_ll_counts ll;
    zopfli_d_counts d;
};

void count_range(const zopfli_store_view& view, std::uint64_t from, std::uint64_t to, histogram* h) {
    zopfli_lz77_histogram(*view.store, from, to, &h->ll, &h->d);
}

// h := a + sign x piece, elementwise; the piece is a sub-range of what a covers when subtracting.
void combine(const zopfli_ll_counts& a_ll, const zopfli_d_counts& a_d, const histogram& piece, bool subtract,
             histogram* h) {
    for (int s = 0; s < zopfli_num_ll; ++s) h->ll[s] = subtract ? a_ll[s] - piece.ll[s] : a_ll[s] + piece.ll[s];
    for (int s = 0; s < zopfli_num_d; ++s) h->d[s] = subtract ? a_d[s] - piece.d[s] : a_d[s] + piece.d[s];
    h->ll[zopfli_end_of_block] = 1;
}

// Histogram of [first, pos), from the cheapest of four sources: counted directly, the first
// half less or plus the symbols between mid and pos, or the whole less [pos, end).
void left_histogram(std::uint64_t pos, const zopfli_store_view& view, const zopfli_split_cost_cache& cache,
                    histogram* left) {
    const std::uint64_t direct = pos - view.first;
    const std::uint64_t from_half = pos < cache.mid ? cache.mid - pos : pos - cache.mid;
    const std::uint64_t from_whole = view.end - pos;
    if (direct <= from_half && direct <= from_whole) {
        count_range(view, view.first, pos, left);
        return;
    }
    histogram piece;
    if (from_half <= from_whole) {
        const bool before_mid = pos < cache.mid;
        count_range(view, before_mid ? pos : cache.mid, before_mid ? cache.mid : pos, &piece);
        combine(cache.half_ll, cache.half_d, piece, before_mid, left);
    } else {
        count_range(view, pos, view.end, &piece);
        combine(cache.whole_ll, cache.whole_d, piece, true, left);
    }
}

}  // namespace

void zopfli_split_cost_cache_init(const zopfli_store_view& view, zopfli_split_cost_cache* cache) {
    cache->mid = view.end - (view.end - view.first) / 2;
    zopfli_lz77_histogram(*view.store, view.first, view.end, &cache->whole_ll, &cache->whole_d);
    zopfli_lz77_histogram(*view.store, view.first, cache->mid, &cache->half_ll, &cache->half_d);
}

zopfli_status zopfli_split_cost(std::uint64_t pos, const zopfli_store_view& view, int tree_mode,
                                const zopfli_split_cost_cache& cache, double* bits) {
    if (pos < view.first || pos > view.end) return zopfli_status::internal_fault;
    if (pos == view.end) return zopfli_dynamic_block_size(cache.whole_ll, cache.whole_d, tree_mode, bits);
    histogram left;
    left_histogram(pos, view, cache, &left);
    histogram right;
    combine(cache.whole_ll, cache.whole_d, left, true, &right);
    double left_bits = 0;
    double right_bits = 0;
    ZOPFLI_TRY(zopfli_dynamic_block_size(left.ll, left.d, tree_mode, &left_bits));
    ZOPFLI_TRY(zopfli_dynamic_block_size(right.ll, right.d, tree_mode, &right_bits));
    *bits = left_bits + right_bits;
    return zopfli_status::ok;
}
