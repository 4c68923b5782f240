// The two block functions that turn input into symbols and blocks: `zdeflate_fast` (greedy)
// and `zdeflate_slow` (lazy), with what they share: the block flush with its copy-out, the
// point at which a block must end, and the endings after the input ran out.
//
// Each takes the flush mode and the measure target: null when writing, the stream's
// `total_out` when measuring; it is handed unchanged to every block flush.
#pragma once

#include <zlib.h>

#include "zdeflate/zdeflate_state.h"

namespace zdeflate_detail {

enum class block_result {
    need_more,       // more input or more output room is needed
    block_done,      // a non-finishing flush is complete
    finish_started,  // the last block is written but not all of it was copied out
    finish_done,     // the last block is written and copied out
};

using block_function = block_result (*)(zdeflate_state& s, int flush, uLong* measure_target);

block_result zdeflate_fast(zdeflate_state& s, int flush, uLong* measure_target);
block_result zdeflate_slow(zdeflate_state& s, int flush, uLong* measure_target);

// True when the block must end after the symbol just tallied: the symbol buffer is full, or, at
// level 0, the stored block it will become has reached what the pending buffer and the 16-bit
// LEN field take and what the window keeps.
[[nodiscard]] bool block_must_end(const zdeflate_state& s, bool symbols_full);

// Flushes the block from block_start to strstart and copies pending bytes out.
void flush_block_and_copy(zdeflate_state& s, bool last, uLong* measure_target);

// Ends a call whose input is used up: the last block for a finish, else the open block.
[[nodiscard]] block_result end_of_input(zdeflate_state& s, int flush, uLong* measure_target);

}  // namespace zdeflate_detail
