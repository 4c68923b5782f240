// The sliding window and its hash chains: filling the window from the stream's input, sliding
// it down when the search nears its end, and inserting positions into the chains.
//
// The hash of a position covers its 3 bytes: each update shifts in the byte at position + 2.
// Chains hold 16-bit window positions (0 = none) and are walked from head[hash] through prev.
#pragma once

#include "zdeflate/zdeflate_state.h"

namespace zdeflate_detail {

inline void update_hash(zdeflate_state& s, unsigned byte) {
    s.ins_h = ((s.ins_h << s.hash_shift) ^ byte) & s.hash_mask;
}

// Inserts `pos` and returns the chain's old head, the first match candidate for it. Needs the
// 3 bytes from `pos` in the window and ins_h covering the first two.
inline unsigned insert_string(zdeflate_state& s, unsigned pos) {
    update_hash(s, s.window[pos + zdeflate_format::min_match - 1]);
    const unsigned candidate = s.head[s.ins_h];
    s.prev[pos & s.w_mask] = static_cast<std::uint16_t>(candidate);
    s.head[s.ins_h] = static_cast<std::uint16_t>(pos);
    return candidate;
}

// Starts ins_h from the two bytes at `pos`.
inline void start_hash(zdeflate_state& s, unsigned pos) {
    s.ins_h = s.window[pos];
    update_hash(s, s.window[pos + 1]);
}

// Brings lookahead up to min_lookahead while input remains, sliding the window first when the
// search position has reached its upper end, and keeps the bytes after the data defined.
void zdeflate_fill_window(zdeflate_state& s);

// Clears every hash head (the chains then start afresh).
void clear_hash(zdeflate_state& s);

}  // namespace zdeflate_detail
