// The iterated optimal parse. An optimal parse is only as good as its cost model, and the best
// model depends on the parse: so the parse alternates between parsing with the current
// statistics, measuring the result as a dynamic block, and deriving the next statistics from
// it, keeping the smallest block seen. It starts from tuned corrections of the splitter's
// estimate, averages successive statistics, now and then prices symbols by real code lengths,
// and shakes the statistics with a fixed-seed generator when progress stalls.
//
// Allocates its path, match cache and stores for the call; reads and, at the higher levels on
// one thread, writes the calling thread's statistics record. Any failure is a status and
// leaves the finder slot empty.
#pragma once

#include <cstdint>

#include "zopfli/lz77_store.h"
#include "zopfli/optimal_parse.h"
#include "zopfli/options.h"
#include "zopfli/status.h"
#include "zopfli/symbol_stats.h"

// Fills `store` (emptied first) with the best parse of data[instart, inend) found in
// `options.iterations` runs (one when below 1). `stats` is the sub-block's record from the
// splitter; `first` marks the first sub-block of the compression; `neighbour_kind` and `slot`
// go to the match-finding run (see zopfli_lz77_optimal_run).
zopfli_status zopfli_lz77_optimal(const Zopflioptions& options, const unsigned char* data,
                                  std::uint64_t instart, std::uint64_t inend, bool first,
                                  const zopfli_symbol_stats& stats, std::uint8_t neighbour_kind,
                                  zopfli_finder_slot* slot, zopfli_lz77_store* store);

// Iterations without improvement after which the iterated parse gives up.
[[nodiscard]] int zopfli_stall_limit(int iterations);
