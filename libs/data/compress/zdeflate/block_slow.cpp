// The lazy block function: a match found at one position is only taken when the next
// position offers no longer one; otherwise the first byte goes out as a literal and the
// longer match is taken instead.
#include <zlib.h>

#include "zdeflate/block_functions.h"
#include "zdeflate/match_search.h"
#include "zdeflate/trees.h"
#include "zdeflate/window.h"

namespace zdeflate_detail {

using zdeflate_format::min_lookahead;
using zdeflate_format::min_match;

namespace {

// "No match": shorter than any real one.
constexpr unsigned no_match = min_match - 1;
// The filtered strategy keeps only matches longer than this: on filtered image rows short
// matches cost more than the literals they replace.
constexpr unsigned filtered_max_dropped_length = 5;

// Searches at strstart unless the previous match is already good enough to take.
void search_at_strstart(zdeflate_state& s, unsigned candidate) {
    s.prev_length = s.match_length;
    s.prev_match = s.match_start;
    s.match_length = no_match;
    if (candidate == 0 || s.prev_length >= s.max_lazy_match || s.strstart - candidate > max_dist(s)) return;
    s.match_length = zdeflate_longest_match(s, candidate);
    if (s.strategy == Z_FILTERED && s.match_length <= filtered_max_dropped_length) s.match_length = no_match;
}

// Tallies the previous match (it starts at strstart - 1) and moves past it, hashing the
// positions it covers that still have their 3 bytes. True when the block must end.
[[nodiscard]] bool take_previous_match(zdeflate_state& s) {
    const unsigned max_insert = s.strstart + s.lookahead - min_match;
    const bool full = zdeflate_tally(s, s.strstart - 1 - s.prev_match, s.prev_length - min_match);
    s.lookahead -= s.prev_length - 1;
    for (unsigned n = s.prev_length - 2; n != 0; --n)
        if (++s.strstart <= max_insert) insert_string(s, s.strstart);
    s.match_available = false;
    s.match_length = no_match;
    ++s.strstart;
    return block_must_end(s, full);
}

}  // namespace

block_result zdeflate_slow(zdeflate_state& s, int flush, uLong* measure_target) {
    for (;;) {
        // Keep a full lookahead for the search; without a flush, wait for more input.
        if (s.lookahead < min_lookahead) {
            zdeflate_fill_window(s);
            if (s.lookahead < min_lookahead && flush == Z_NO_FLUSH) return block_result::need_more;
            if (s.lookahead == 0) break;
        }
        unsigned candidate = 0;
        if (s.lookahead >= min_match) candidate = insert_string(s, s.strstart);
        search_at_strstart(s, candidate);

        if (s.prev_length >= min_match && s.match_length <= s.prev_length) {
            if (take_previous_match(s)) {
                flush_block_and_copy(s, false, measure_target);
                if (s.strm->avail_out == 0) return block_result::need_more;
            }
        } else if (s.match_available) {
            // The byte before strstart had a match, but this one has a longer one: the byte
            // goes out as a literal.
            const bool full = zdeflate_tally(s, 0, s.window[s.strstart - 1]);
            if (block_must_end(s, full)) flush_block_and_copy(s, false, measure_target);
            ++s.strstart;
            --s.lookahead;
            if (s.strm->avail_out == 0) return block_result::need_more;
        } else {
            // Wait one byte to see whether the next position matches longer.
            s.match_available = true;
            ++s.strstart;
            --s.lookahead;
        }
    }
    if (s.match_available) {
        (void)zdeflate_tally(s, 0, s.window[s.strstart - 1]);
        s.match_available = false;
    }
    return end_of_input(s, flush, measure_target);
}

}  // namespace zdeflate_detail
