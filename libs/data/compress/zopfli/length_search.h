// The block writer's final code-length search, at the higher effort levels: of the lengths
// built from three versions of the block's counts (smoothed two ways, and as they are) and then
// from the best of them under tighter length limits, the set that gives the smallest block.
#pragma once

#include "zopfli/deflate_symbols.h"
#include "zopfli/status.h"

// Sets the lengths to the cheapest found for these counts (data bits plus the header searched
// over all 20 repeat-code option sets).
zopfli_status zopfli_search_final_lengths(const zopfli_ll_counts& ll_counts,
                                          const zopfli_d_counts& d_counts,
                                          zopfli_ll_lengths* ll_lengths,
                                          zopfli_d_lengths* d_lengths);
