// How one sub-block is parsed, the same on one thread and on many: a long sub-block gets the
// iterated optimal parse seeded by its splitter statistics and is written with dynamic codes; a
// short one gets one parse under the fixed codes' costs and is written with them. A long one
// with few symbols is parsed under fixed costs as well, and the cheaper of the two blocks wins.
#pragma once

#include <cstdint>

#include "zopfli/lz77_store.h"
#include "zopfli/optimal_parse.h"
#include "zopfli/options.h"
#include "zopfli/status.h"
#include "zopfli/symbol_stats.h"

// Parses data[start, end) into `store` and sets the block type to write it with.
zopfli_status zopfli_parse_sub_block(const Zopflioptions& options, const unsigned char* data, std::uint64_t start,
                                     std::uint64_t end, const zopfli_symbol_stats& stats, bool first,
                                     std::uint8_t neighbour_kind, zopfli_finder_slot* slot,
                                     zopfli_lz77_store* store, int* block_type);
