// Statistics of one parse: how often each literal/length and distance symbol occurs, and what
// each costs in bits (extra bits excluded). The splitter gives every sub-block one; the
// optimal parse reads the costs as its cost model.
#pragma once

#include <array>
#include <cstdint>

#include "zopfli/deflate_symbols.h"

struct zopfli_symbol_stats {
    zopfli_ll_counts litlens{};
    zopfli_d_counts dists{};
    std::array<float, zopfli_num_ll> ll_symbols{};
    std::array<float, zopfli_num_d> d_symbols{};
};
