// The block writer: appends one DEFLATE block for one sub-block's store to the encoder's
// output. A dynamic block is refined first (short matches that cost more than their bytes
// become literals, and at the higher effort levels the code lengths are searched); then the
// output grows once by the block's exact size and the bits are written. Before anything is
// written the store is checked to reproduce the sub-block's bytes exactly, so a broken parse
// fails the compression instead of corrupting the stream.
#pragma once

#include <cstdint>

#include "zopfli/bit_output.h"
#include "zopfli/deflate_symbols.h"
#include "zopfli/lz77_store.h"
#include "zopfli/options.h"
#include "zopfli/status.h"
#include "zopfli/tree_encoding.h"

inline constexpr int zopfli_btype_fixed = 1;
inline constexpr int zopfli_btype_dynamic = 2;

// What the writer settles for a block before writing it: the code lengths, the header options
// and the block's exact size.
struct zopfli_block_plan {
    zopfli_ll_lengths ll{};
    zopfli_d_lengths d{};
    zopfli_tree_options tree;
    std::uint64_t bits = 0;  // exact size of the whole block
};

// The first half of zopfli_add_lz77_block: checks `store` against data[start, start + length)
// and plans its block of `btype`, refining a dynamic block's store in place. The plan depends on
// nothing but its arguments, so a block planned on a worker thread is written as it would be
// planned by the writer; its `bits` are known before anything is written.
zopfli_status zopfli_plan_lz77_block(const Zopflioptions& options, int btype, zopfli_lz77_store* store,
                                     std::uint64_t length, const unsigned char* data, std::uint64_t start,
                                     zopfli_block_plan* plan);

// The second half: appends the block planned for `store` (as the plan left it) with BFINAL =
// `final`.
zopfli_status zopfli_write_planned_block(int btype, bool final, const zopfli_lz77_store& store,
                                         const zopfli_block_plan& plan, zopfli_bit_output* out);

// Writes data[start, start + length), parsed as `store` (full kind, consumed), as one block of
// `btype` with BFINAL = `final`. Reads `tree_mode`, `literal_refine_rounds` and
// `exact_tree_each_round` from the options. Every check runs before the first bit is
// written, so a failure leaves the output as it was (at most with more room allocated).
// When `block_bits` is given it receives the block's exact size, the bits the output grew by.
zopfli_status zopfli_add_lz77_block(const Zopflioptions& options, int btype, bool final,
                                    zopfli_lz77_store store, std::uint64_t length,
                                    const unsigned char* data, std::uint64_t start,
                                    zopfli_bit_output* out, std::uint64_t* block_bits = nullptr);
