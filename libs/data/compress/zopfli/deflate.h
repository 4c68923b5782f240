// The zopfli encoder's entry: one whole input buffer to raw DEFLATE blocks (RFC 1951) appended
// bit by bit to the caller's output. The input is cut into master blocks of 5,000,000 bytes,
// each master block is split into sub-blocks, every sub-block is parsed (iterated optimal parse
// or, when short, one fixed-cost parse) and the sub-blocks are written in input order. With
// more than one thread asked for, the sub-blocks of the whole input are parsed by worker
// threads and written after all of them are done.
//
// Owns, for one call, the split lists, the parses, the match finder handed between sub-blocks
// and the worker threads (joined before it returns). Resets the calling thread's statistics
// record at the start, so the output depends only on the input and the options, never on
// earlier calls. Prints nothing, throws nothing; on failure the output holds what it held
// before the call (its buffer may have grown).
#pragma once

#include <cstdint>

#include "zopfli/bit_output.h"
#include "zopfli/optimal_parse.h"
#include "zopfli/options.h"
#include "zopfli/status.h"

// Sub-blocks never cross a multiple of this: it bounds the memory of one split and one parse.
inline constexpr std::uint64_t zopfli_master_block_size = 5000000;

// Whether an output of `bytes` bytes is past the options' size limit.
[[nodiscard]] constexpr bool zopfli_past_size_limit(const Zopflioptions& options, std::uint64_t bytes) {
    return options.size_limit != 0 && bytes > options.size_limit;
}

// Appends the DEFLATE blocks of in[0, insize); the last block carries BFINAL when `final` is
// set. Refuses options that zopfli_options_valid refuses. Under a size limit the blocks stop
// once the output is known to pass it (on one thread after the block that passes it, on several
// once the blocks parsed so far add up past it), with over_limit and the output as it was.
zopfli_status zopfli_deflate(const Zopflioptions& options, bool final, const unsigned char* in, std::uint64_t insize,
                             zopfli_bit_output* out);

// Splits, parses and writes the master block in[start, end) on the calling thread; `first` is
// shared by the master blocks of one call (set for the first sub-block of the call, cleared
// after it), `slot` carries the match finder from one sub-block to the next.
zopfli_status zopfli_deflate_part(const Zopflioptions& options, bool final, const unsigned char* in,
                                  std::uint64_t start, std::uint64_t end, bool* first, zopfli_finder_slot* slot,
                                  zopfli_bit_output* out);
