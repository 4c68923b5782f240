// What a split costs: the estimated bits of a range of a store's symbols cut at one symbol
// index into two dynamic blocks. The split search evaluates many cut points of one range, so
// the histograms of the whole range and of its first half are built once (the cost cache) and
// each side of a cut is derived from whichever known histogram differs from it by the fewest
// symbols. The results equal those of histograms built directly. Allocates nothing.
#pragma once

#include <cstdint>

#include "zopfli/deflate_symbols.h"
#include "zopfli/lz77_store.h"
#include "zopfli/status.h"

// Symbols [first, end) of a store, of either kind.
struct zopfli_store_view {
    const zopfli_lz77_store* store;
    std::uint64_t first;
    std::uint64_t end;
};

struct zopfli_split_cost_cache {
    zopfli_ll_counts whole_ll;  // histogram of [first, end)
    zopfli_d_counts whole_d;
    zopfli_ll_counts half_ll;   // histogram of [first, mid)
    zopfli_d_counts half_d;
    std::uint64_t mid;
};

// Builds both histograms of the view.
void zopfli_split_cost_cache_init(const zopfli_store_view& view, zopfli_split_cost_cache* cache);

// Bits of [first, pos) and [pos, end) as two blocks; at pos = end, of the whole view as one.
zopfli_status zopfli_split_cost(std::uint64_t pos, const zopfli_store_view& view, int tree_mode,
                                const zopfli_split_cost_cache& cache, double* bits);
