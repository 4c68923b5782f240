// The greedy block function: takes the first match found at each position, or a literal.
// Positions inside a match are hashed only for matches up to max_lazy_match bytes, which keeps
// long runs cheap.
#include "zdeflate/block_functions.h"
#include "zdeflate/match_search.h"
#include "zdeflate/trees.h"
#include "zdeflate/window.h"

namespace zdeflate_detail {

using zdeflate_format::min_lookahead;
using zdeflate_format::min_match;

namespace {

// Hashes the positions after the match start and moves past the match.
void skip_match(zdeflate_state& s) {
    if (s.match_length <= s.max_lazy_match && s.lookahead >= min_match) {
        for (unsigned n = s.match_length - 1; n != 0; --n) insert_string(s, ++s.strstart);
        ++s.strstart;
    } else {
        s.strstart += s.match_length;
        start_hash(s, s.strstart);
    }
    s.match_length = 0;
}

}  // namespace

block_result zdeflate_fast(zdeflate_state& s, int flush, uLong* measure_target) {
    for (;;) {
        // Keep a full lookahead for the search; without a flush, wait for more input.
        if (s.lookahead < min_lookahead) {
            zdeflate_fill_window(s);
            if (s.lookahead < min_lookahead && flush == Z_NO_FLUSH) return block_result::need_more;
            if (s.lookahead == 0) break;
        }
        unsigned candidate = 0;
        if (s.lookahead >= min_match) candidate = insert_string(s, s.strstart);
        if (candidate != 0 && s.strstart - candidate <= max_dist(s))
            s.match_length = zdeflate_longest_match(s, candidate);

        bool full = false;
        if (s.match_length >= min_match) {
            full = zdeflate_tally(s, s.strstart - s.match_start, s.match_length - min_match);
            s.lookahead -= s.match_length;
            skip_match(s);
        } else {
            full = zdeflate_tally(s, 0, s.window[s.strstart]);
            --s.lookahead;
            ++s.strstart;
        }
        if (block_must_end(s, full)) {
            flush_block_and_copy(s, false, measure_target);
            if (s.strm->avail_out == 0) return block_result::need_more;
        }
    }
    return end_of_input(s, flush, measure_target);
}

}  // namespace zdeflate_detail
