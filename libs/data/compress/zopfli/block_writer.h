// The block writer: appends one DEFLATE block for one sub-block's store to the encoder's
// output. A dynamic block is refined first (short matches that cost more than their bytes
// become literals, and at the higher effort levels the code lengths are searched); then the
// output grows once by the block's exact size and the bits are written. Before anything is
// written the store is checked to reproduce the sub-block's bytes exactly, so a broken parse
// fails the compression instead of corrupting the stream.
#pragma once

#include <cstdint>

#include "zopfli/bit_output.h"
#include "zopfli/lz77_store.h"
#include "zopfli/options.h"
#include "zopfli/status.h"

inline constexpr int zopfli_btype_fixed = 1;
inline constexpr int zopfli_btype_dynamic = 2;

// Writes data[start, start + length), parsed as `store` (full kind, consumed), as one block of
// `btype` with BFINAL = `final`. Reads `tree_mode`, `literal_refine_rounds` and
// `exact_tree_each_round` from the options. Every check runs before the first bit is
// written, so a failure leaves the output as it was (at most with more room allocated).
// When `block_bits` is given it receives the block's exact size, the bits the output grew by.
zopfli_status zopfli_add_lz77_block(const Zopflioptions& options, int btype, bool final,
                                    zopfli_lz77_store store, std::uint64_t length,
                                    const unsigned char* data, std::uint64_t start,
                                    zopfli_bit_output* out, std::uint64_t* block_bits = nullptr);
