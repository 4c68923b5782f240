#include "zdeflate/window.h"

#include <algorithm>
#include <cstring>

namespace zdeflate_detail {

using zdeflate_format::max_match;
using zdeflate_format::min_lookahead;
using zdeflate_format::min_match;

namespace {

// Chain entries drop by w_size with the window; those that fall below it point at bytes that
// left the window and become 0 (none).
void slide_chain(std::uint16_t* entries, unsigned count, unsigned w_size) {
    for (unsigned i = 0; i < count; ++i) {
        const unsigned e = entries[i];
        entries[i] = static_cast<std::uint16_t>(e >= w_size ? e - w_size : 0);
    }
}

// The search reads up to max_match bytes from strstart; once strstart reaches the last
// min_lookahead bytes of the window the upper half moves down. This runs before the input is
// tested: a stream whose input ended near the window's end must still slide, or its next
// search would read past the window.
void slide_if_needed(zdeflate_state& s) {
    if (s.strstart < s.w_size + max_dist(s)) return;
    std::memcpy(s.window, s.window + s.w_size, s.w_size);
    s.match_start -= s.w_size;
    s.strstart -= s.w_size;
    s.block_start -= static_cast<long>(s.w_size);
    slide_chain(s.head, s.hash_size, s.w_size);
    slide_chain(s.prev, s.w_size, s.w_size);
}

void read_input(zdeflate_state& s) {
    z_stream& strm = *s.strm;
    const std::size_t room = s.window_size - s.lookahead - s.strstart;
    const unsigned n = static_cast<unsigned>(std::min<std::size_t>(strm.avail_in, room));
    std::uint8_t* to = s.window + s.strstart + s.lookahead;
    std::memcpy(to, strm.next_in, n);
    if (s.wrap == 1) strm.adler = adler32(strm.adler, to, n);
    strm.next_in += n;
    strm.avail_in -= n;
    strm.total_in += n;
    s.lookahead += n;
}

// Positions left unhashed at the end of the previous input (they lacked their 3 bytes) are
// hashed as soon as the bytes are there.
void hash_pending_positions(zdeflate_state& s) {
    if (s.lookahead + s.insert < min_match) return;
    unsigned pos = s.strstart - s.insert;
    start_hash(s, pos);
    while (s.insert != 0) {
        insert_string(s, pos);
        ++pos;
        --s.insert;
        if (s.lookahead + s.insert < min_match) break;
    }
}

// The search compares up to max_match bytes past the data; they are zeroed the first time the
// data reaches them, so that no byte of the window is read before it was written.
void zero_past_data(zdeflate_state& s) {
    const std::size_t end = std::size_t{s.strstart} + s.lookahead;
    if (s.high_water < end) {
        const std::size_t n = std::min<std::size_t>(s.window_size - end, max_match);
        std::memset(s.window + end, 0, n);
        s.high_water = end + n;
    } else if (s.high_water < end + max_match) {
        const std::size_t n = std::min(end + max_match, s.window_size) - s.high_water;
        std::memset(s.window + s.high_water, 0, n);
        s.high_water += n;
    }
}

}  // namespace

void zdeflate_fill_window(zdeflate_state& s) {
    do {
        slide_if_needed(s);
        if (s.strm->avail_in == 0) break;
        read_input(s);
        hash_pending_positions(s);
    } while (s.lookahead < min_lookahead && s.strm->avail_in != 0);
    zero_past_data(s);
}

void clear_hash(zdeflate_state& s) {
    std::memset(s.head, 0, std::size_t{s.hash_size} * sizeof s.head[0]);
}

}  // namespace zdeflate_detail
