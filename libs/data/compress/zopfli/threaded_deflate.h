// The threaded path of the zopfli encoder: every master block is split first, the sub-blocks
// of the whole input are parsed by worker threads that claim them largest first through one
// atomic counter, and after the join the calling thread writes them in input order. Every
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
    zopfli_status status = zopfli_status::ok;   // how its parse went
};

// The indices of the blocks ordered by length, largest first (ties in no particular order).
void zopfli_sort_blocks_by_size(const object_array<BlockData>& blocks, std::span<std::uint32_t> order);

// Body of one worker: claims order[k] for k = next++ until the blocks are used up or a parse
// has failed, and parses each claimed block.
void zopfli_block_worker(const Zopflioptions& options, const unsigned char* in, object_array<BlockData>* blocks,
                         std::span<const std::uint32_t> order, std::atomic<std::uint32_t>* next,
                         std::atomic<bool>* failed);

// The threaded path over in[0, insize) (not empty), appending to `out`.
zopfli_status zopfli_deflate_threaded(const Zopflioptions& options, bool final, const unsigned char* in,
                                      std::uint64_t insize, zopfli_bit_output* out);
