// The block splitter: before the expensive optimal parse, decides where one master block's
// DEFLATE blocks begin and end. It parses the master block cheaply, searches symbol indices
// where cutting lowers the estimated total size of dynamic blocks, turns them into byte
// positions, and gives every resulting sub-block the statistics of its cheap-parse symbols to
// seed its optimal parse.
//
// Allocates the cheap parse and its work arrays for the call and grows the caller's lists;
// any failure is a status, with the lists possibly grown by part of the master block's entries.
#pragma once

#include <cstdint>

#include "zopfli/growable_array.h"
#include "zopfli/options.h"
#include "zopfli/split_cost.h"
#include "zopfli/status.h"
#include "zopfli/symbol_stats.h"

// Appends to `points` the split positions found in data[start, end) (absolute, strictly
// ascending, strictly inside the range) and to `stats` one record per sub-block, in order: one
// more record than points.
zopfli_status zopfli_block_split(const Zopflioptions& options, const unsigned char* data, std::uint64_t start,
                                 std::uint64_t end, growable_array<std::uint64_t>* points,
                                 growable_array<zopfli_symbol_stats>* stats);

// The symbol index in [lo, hi) at which the view is best cut in two, or lo when no cut is cheaper
// than the view as one block.
zopfli_status zopfli_find_split_minimum(const zopfli_store_view& view, std::uint64_t lo, std::uint64_t hi,
                                        const Zopflioptions& options, std::uint64_t* split);
