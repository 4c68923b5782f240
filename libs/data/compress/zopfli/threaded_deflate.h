// The threaded path of the zopfli encoder: every master block is split first, the sub-blocks
// of the whole input are parsed by worker threads that claim them largest first through one
// atomic counter and plan each block as they parse it (the plans depend on nothing but the
// block, so the bytes are those of the writer's own plans), and after the join the calling
// thread writes them in input order. Every
// sub-block is parsed as if it stood alone (first flag set, no neighbours, no statistics
// record), so the output does not depend on which worker parsed which sub-block, nor on how
// many workers there were.
//
// Owns the split lists, one BlockData per sub-block (each holding its parse until it is
// written) and the worker threads, all for one call. A thread that cannot be started is no
// failure: the calling thread parses what is left itself, with the same result.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "zopfli/bit_output.h"
#include "zopfli/block_writer.h"
#include "zopfli/lz77_store.h"
#include "zopfli/object_array.h"
#include "zopfli/options.h"
#include "zopfli/status.h"
#include "zopfli/symbol_stats.h"

// One sub-block of the threaded path; written only by the worker that claimed it.
struct BlockData {
    std::int32_t block_type = zopfli_btype_dynamic;
    zopfli_lz77_store store;                    // its parse, empty until a worker fills it
    std::uint64_t start = 0;                    // first input position (absolute)
    std::uint64_t end = 0;                      // position after its last byte
    const zopfli_symbol_stats* stats = nullptr; // the splitter's statistics, read-only
    zopfli_block_plan plan;                     // planned by the worker after the parse
    zopfli_status status = zopfli_status::ok;   // how its parse and plan went
};

// What the workers of one call share: the claim counter, whether a block failed or the output
// is known to pass the size limit (either ends the claims), and the planned size of the blocks
// so far.
struct zopfli_worker_shared {
    std::atomic<std::uint32_t> next{0};
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> planned_bits{0};
};

// The indices of the blocks ordered by length, largest first (ties in no particular order).
void zopfli_sort_blocks_by_size(const object_array<BlockData>& blocks, std::span<std::uint32_t> order);

// Body of one worker: claims order[k] for k = next++ until the blocks are used up or the claims
// stop, and parses and plans each claimed block. A block whose plan takes the planned bits past
// the size limit (the blocks' bytes alone, whatever the output held before) gets over_limit and
// stops the claims: the output cannot come below the limit whatever the other blocks hold.
void zopfli_block_worker(const Zopflioptions& options, const unsigned char* in, object_array<BlockData>* blocks,
                         std::span<const std::uint32_t> order, zopfli_worker_shared* shared);

// The threaded path over in[0, insize) (not empty), appending to `out`.
zopfli_status zopfli_deflate_threaded(const Zopflioptions& options, bool final, const unsigned char* in,
                                      std::uint64_t insize, zopfli_bit_output* out);
