// Exact sizes of DEFLATE blocks. Every choice the encoder makes between alternatives (split
// points, parses, fixed against dynamic codes) compares these sizes, so they count every bit
// the block writer writes for the same lengths: header, tree, data and extra bits, end code.
#pragma once

#include <cstdint>

#include "zopfli/deflate_symbols.h"
#include "zopfli/lz77_store.h"
#include "zopfli/status.h"

// Bits of 3-bit block header (BFINAL, BTYPE).
inline constexpr int zopfli_block_header_bits = 3;

// Data bits of the counted symbols coded with the given lengths, extra bits included.
[[nodiscard]] std::uint64_t zopfli_block_symbol_cost(const zopfli_ll_counts& ll_counts,
                                                     const zopfli_d_counts& d_counts,
                                                     const zopfli_ll_lengths& ll_lengths,
                                                     const zopfli_d_lengths& d_lengths);

// Lengths (at most 15 bits) built from run-length-smoothed copies of the counts, and the data
// bits of the real counts with them.
zopfli_status zopfli_get_dynamic_lengths(const zopfli_ll_counts& ll_counts,
                                         const zopfli_d_counts& d_counts,
                                         zopfli_ll_lengths* ll_lengths,
                                         zopfli_d_lengths* d_lengths, std::uint64_t* data_bits);

// Size in bits of a dynamic block with these counts (end-of-block count included): block
// header, a tree header searched with `tree_mode`, and the data bits under the smoothed lengths.
zopfli_status zopfli_dynamic_block_size(const zopfli_ll_counts& ll_counts, const zopfli_d_counts& d_counts,
                                        int tree_mode, double* bits);

// The fixed code lengths of RFC 1951, 3.2.6.
void zopfli_fixed_code_lengths(zopfli_ll_lengths* ll_lengths, zopfli_d_lengths* d_lengths);

// Size in bits of store symbols [lstart, lend) as one block: btype 1 fixed codes, any other
// value dynamic codes with a header searched by `tree_mode`.
zopfli_status zopfli_calculate_block_size(const zopfli_lz77_store& store, std::uint64_t lstart,
                                          std::uint64_t lend, int btype, int tree_mode,
                                          double* bits);
