#include <algorithm>

#include "zdeflate/block_flush.h"
#include "zdeflate/block_functions.h"
#include "zdeflate/pending.h"

namespace zdeflate_detail {

namespace fmt = zdeflate_format;

namespace {

// A stored block takes its bytes plus the header bits with their padding and LEN/NLEN.
constexpr unsigned stored_block_overhead = 2 + 4;

// Longest level-0 block before it must end. The test runs after each step, and one step may
// add up to max_match bytes past it, so each limit keeps that much room: the stored block must
// fit the pending buffer and LEN's 16 bits, and its bytes must not slide out of the window (a
// block that is slid out can no longer be stored).
[[nodiscard]] long level0_block_limit(const zdeflate_state& s) {
    const long by_format = long{fmt::max_stored_length} - fmt::max_match;
    const long by_buffer = static_cast<long>(s.pending_size) - stored_block_overhead - fmt::max_match;
    return std::min({static_cast<long>(max_dist(s)), by_format, by_buffer});
}

}  // namespace

bool block_must_end(const zdeflate_state& s, bool symbols_full) {
    if (symbols_full) return true;
    return s.level == 0 && static_cast<long>(s.strstart) - s.block_start >= level0_block_limit(s);
}

void flush_block_and_copy(zdeflate_state& s, bool last, uLong* measure_target) {
    const std::uint8_t* block = s.block_start >= 0 ? s.window + s.block_start : nullptr;
    const auto stored_length = static_cast<std::uint32_t>(static_cast<long>(s.strstart) - s.block_start);
    zdeflate_flush_block(s, block, stored_length, last, measure_target);
    s.block_start = s.strstart;
    copy_pending_out(s);
}

block_result end_of_input(zdeflate_state& s, int flush, uLong* measure_target) {
    // The last two positions lacked the bytes to be hashed; more input after a flush hashes them.
    s.insert = std::min(s.strstart, fmt::min_match - 1);
    if (flush == Z_FINISH) {
        flush_block_and_copy(s, true, measure_target);
        return s.strm->avail_out == 0 ? block_result::finish_started : block_result::finish_done;
    }
    if (s.last_lit != 0) {
        flush_block_and_copy(s, false, measure_target);
        if (s.strm->avail_out == 0) return block_result::need_more;
    }
    return block_result::block_done;
}

}  // namespace zdeflate_detail
