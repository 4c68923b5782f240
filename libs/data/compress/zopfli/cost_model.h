// The cost model of one optimal-parse run, as three tables of bits: per literal byte, per match
// length and per match distance, extra bits included. Built from a statistics record (its
// symbol costs) or, without one, from DEFLATE's fixed codes.
#pragma once

#include <array>
#include <cstdint>

#include "zopfli/deflate_symbols.h"
#include "zopfli/symbol_stats.h"

struct zopfli_cost_tables {
    std::array<float, 256> literal;
    std::array<float, zopfli_max_match + 1> length;  // indexed by length 3..258
    std::array<float, zopfli_window_size> distance;  // indexed by distance 1..32,767
};

// Fills the tables from `stats`, or from the fixed codes when `stats` is null.
void zopfli_build_cost_tables(const zopfli_symbol_stats* stats, zopfli_cost_tables* tables);
