// The match search shared by both block functions: walks the hash chain from a candidate and
// returns the longest match for the string at strstart (setting match_start), at most
// lookahead long.
//
// A candidate is only compared when its two bytes at the current best length - 1 and its first
// two bytes agree with the current string; the comparison then runs 4 bytes at a time from
// offset 2. It reads at most max_match bytes from strstart: the window slides before strstart
// comes that close to its end, and the bytes past the data are zeroed, so every read is inside
// the window and defined. Lengths found past the lookahead end the search as a nice match
// (nice is capped at the lookahead), so bytes past the data never decide the result.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "zdeflate/zdeflate_state.h"

namespace zdeflate_detail {

[[nodiscard]] inline unsigned load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[nodiscard]] inline std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Length of the common prefix of `scan` and `match`, both known equal in their first 2 bytes,
// up to max_match.
[[nodiscard]] inline unsigned common_length(const std::uint8_t* scan, const std::uint8_t* match) {
    constexpr unsigned step = sizeof(std::uint32_t);
    static_assert((zdeflate_format::max_match - 2) % step == 0, "the compare ends exactly at max_match");
    unsigned len = 2;
    while (len < zdeflate_format::max_match) {
        const std::uint32_t diff = load32(scan + len) ^ load32(match + len);
        if (diff != 0) {
            const unsigned equal_bits = std::endian::native == std::endian::little
                                            ? static_cast<unsigned>(std::countr_zero(diff))
                                            : static_cast<unsigned>(std::countl_zero(diff));
            return len + equal_bits / 8;
        }
        len += step;
    }
    return len;
}

[[nodiscard]] inline unsigned zdeflate_longest_match(zdeflate_state& s, unsigned candidate) {
    // A good previous match makes a better one less likely: search a quarter as long.
    std::int64_t budget = s.max_chain_length;
    if (s.prev_length >= s.good_match) budget >>= 2;
    unsigned best = s.prev_length;
    const unsigned nice = std::min(s.nice_match, s.lookahead);
    const unsigned limit = s.strstart > max_dist(s) ? s.strstart - max_dist(s) : 0;

    const std::uint8_t* scan = s.window + s.strstart;
    const unsigned scan_start = load16(scan);
    unsigned scan_end = load16(scan + best - 1);
    do {
        const std::uint8_t* match = s.window + candidate;
        if (load16(match + best - 1) != scan_end || load16(match) != scan_start) continue;
        const unsigned len = common_length(scan, match);
        if (len > best) {
            s.match_start = candidate;
            best = len;
            if (len >= nice) break;
            scan_end = load16(scan + best - 1);
        }
        // A budget that runs out (or was 0) ends the walk; it never wraps into an endless one.
    } while ((candidate = s.prev[candidate & s.w_mask]) > limit && --budget > 0);
    return std::min(best, s.lookahead);
}

}  // namespace zdeflate_detail
