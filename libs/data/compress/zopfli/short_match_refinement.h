// The block writer's refinement: a match of 3 to 7 bytes whose bytes cost fewer bits as
// literals, under the block's code lengths, than the match itself does becomes those literals.
// Works on a copy sized from the real symbol count (each replaced match of length L adds L - 1
// symbols).
#pragma once

#include <cstdint>

#include "zopfli/deflate_symbols.h"
#include "zopfli/lz77_store.h"
#include "zopfli/status.h"

// The shortest match the refinement may replace and the longest.
inline constexpr int zopfli_refine_min_length = 3;
inline constexpr int zopfli_refine_max_length = 7;

// Writes into `out` the full-kind store with every such match replaced and sets *replaced;
// when no match qualifies, *replaced is false and `out` is left alone. `data` and `start` give
// the bytes the store covers.
zopfli_status zopfli_replace_short_matches(const zopfli_lz77_store& store,
                                           const zopfli_ll_lengths& ll_lengths,
                                           const zopfli_d_lengths& d_lengths,
                                           const unsigned char* data, std::uint64_t start,
                                           zopfli_lz77_store* out, bool* replaced);
