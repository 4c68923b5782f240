// The dynamic block header (RFC 1951, 3.2.7): the literal/length and distance code lengths,
// run-length coded with the code-length alphabet, whose own lengths come first. Which repeat
// codes the run-length coder may use is a choice: the header size is searched over such option
// sets, and the one chosen is the one the block writer then writes.
#pragma once

#include <array>
#include <cstdint>

#include "zopfli/bit_output.h"
#include "zopfli/deflate_symbols.h"
#include "zopfli/status.h"

// Repeat codes the run-length coder may use.
struct zopfli_tree_options {
    bool use_16 = true;   // repeat the previous length 3-6 times
    bool use_17 = true;   // 3-10 zero lengths
    bool use_18 = true;   // 11-138 zero lengths
    bool split8 = false;  // eight repeats as 4 + 4 rather than 6 and two plain lengths
    bool split7 = false;  // seven repeats as 4 + 3 rather than 6 and one plain length
};

// The option set numbered n: bits 0..4 are use_16, use_17, use_18, split8, split7.
[[nodiscard]] zopfli_tree_options zopfli_tree_options_from_number(int n);

// One code-length symbol of the run-length coded sequence and its extra-bit value.
struct zopfli_cl_symbol {
    std::uint8_t symbol;
    std::uint8_t extra;
};

// The run-length coded form of the two length tables.
struct zopfli_tree_rle {
    int hlit = 0;   // literal/length codes sent, 257..286
    int hdist = 0;  // distance codes sent, 1..30
    int count = 0;  // symbols used in `symbols`
    std::array<zopfli_cl_symbol, zopfli_num_ll + zopfli_num_d> symbols{};
};

[[nodiscard]] zopfli_tree_rle zopfli_tree_run_lengths(const zopfli_ll_lengths& ll_lengths,
                                                      const zopfli_d_lengths& d_lengths,
                                                      const zopfli_tree_options& options);

// Size in bits of the header coded with `options`, written to `out` when it is not null.
zopfli_status zopfli_encode_tree(const zopfli_ll_lengths& ll_lengths,
                                 const zopfli_d_lengths& d_lengths,
                                 const zopfli_tree_options& options, zopfli_bit_writer* out,
                                 std::uint64_t* size_bits);

// Patches the distance lengths (zopfli_patch_distance_codes) and returns the smallest header
// size over the option sets of `tree_mode` (0: all three repeat codes only; 1: every
// combination of the three, and use_16 with both splits; 2: all 20 sets in which a split
// comes with use_16), reporting the first smallest set in `chosen` when it is not null.
zopfli_status zopfli_calculate_tree_size(const zopfli_ll_lengths& ll_lengths,
                                         zopfli_d_lengths* d_lengths, int tree_mode,
                                         std::uint64_t* size_bits, zopfli_tree_options* chosen);
