// Hash-chain match finder of the greedy and lazy parsers. Each position is entered in a table
// of the latest position per 3-byte hash and in a chain per 4-byte hash (heads in a table,
// links indexed by position mod 32,768). A search tries the 3-byte candidate, then walks the
// 4-byte chain newest first within a depth budget.
//
// Owns nothing outside the object; allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bdeflate/byte_access.h"
#include "bdeflate/deflate_constants.h"
#include "bdeflate/window_position.h"

inline constexpr unsigned bdeflate_hc_hash3_bits = 15;
inline constexpr unsigned bdeflate_hc_hash4_bits = 16;

struct bdeflate_hc_matchfinder {
    bdeflate_pos hash3_tab[1u << bdeflate_hc_hash3_bits];  // latest position per 3-byte hash
    bdeflate_pos hash4_tab[1u << bdeflate_hc_hash4_bits];  // chain head per 4-byte hash
    bdeflate_pos next_tab[bdeflate_format::window_size];   // chain link per position mod 32,768
};

// Walks the input with a rebasing window. `base` is the input byte that relative position 0
// stands for. The hashes of the next position are computed one step ahead, so that its table
// slots can be fetched from memory while the current position is worked on; every entered
// position is followed by an entry of the next one, or by none at all.
struct bdeflate_hc_cursor {
    bdeflate_hc_matchfinder* mf;
    const std::uint8_t* base;
    std::uint32_t next_hash3;
    std::uint32_t next_hash4;
};

inline void bdeflate_hc_hash_ahead(bdeflate_hc_cursor& hc, const std::uint8_t* p) {
    const std::uint32_t seq = bdeflate_load_le32(p);
    hc.next_hash3 = bdeflate_hash(seq & 0xFFFFFF, bdeflate_hc_hash3_bits);
    hc.next_hash4 = bdeflate_hash(seq, bdeflate_hc_hash4_bits);
    __builtin_prefetch(&hc.mf->hash3_tab[hc.next_hash3]);
    __builtin_prefetch(&hc.mf->hash4_tab[hc.next_hash4]);
}

// `in` holds more than 15 bytes: the parsers run only then.
inline void bdeflate_hc_init(bdeflate_hc_cursor& hc, bdeflate_hc_matchfinder* mf,
                             const std::uint8_t* in) {
    hc.mf = mf;
    hc.base = in;
    bdeflate_clear_positions(mf->hash3_tab);
    bdeflate_clear_positions(mf->hash4_tab);
    bdeflate_clear_positions(mf->next_tab);
    bdeflate_hc_hash_ahead(hc, in);
}

// Relative position of `p`, rebasing first when it reached the end of the current window.
inline std::int32_t bdeflate_hc_position(bdeflate_hc_cursor& hc, const std::uint8_t* p) {
    while (p - hc.base >= bdeflate_window) {
        bdeflate_rebase_positions(hc.mf->hash3_tab);
        bdeflate_rebase_positions(hc.mf->hash4_tab);
        bdeflate_rebase_positions(hc.mf->next_tab);
        hc.base += bdeflate_window;
    }
    return static_cast<std::int32_t>(p - hc.base);
}

// Enters `p` (at least 5 bytes left) in both tables; returns the former 3-byte candidate and
// chain head.
struct bdeflate_hc_candidates {
    std::int32_t hash3_candidate;
    std::int32_t chain_head;
};
inline bdeflate_hc_candidates bdeflate_hc_insert(bdeflate_hc_cursor& hc, const std::uint8_t* p) {
    const std::int32_t cur = bdeflate_hc_position(hc, p);
    bdeflate_hc_matchfinder& mf = *hc.mf;
    const std::uint32_t h3 = hc.next_hash3;
    const std::uint32_t h4 = hc.next_hash4;
    bdeflate_hc_hash_ahead(hc, p + 1);
    const bdeflate_hc_candidates found{mf.hash3_tab[h3], mf.hash4_tab[h4]};
    mf.hash3_tab[h3] = static_cast<bdeflate_pos>(cur);
    mf.hash4_tab[h4] = static_cast<bdeflate_pos>(cur);
    mf.next_tab[static_cast<std::uint32_t>(cur) & bdeflate_window_mask] =
        static_cast<bdeflate_pos>(found.chain_head);
    return found;
}

// Longest match at `in_next` that beats `best_len`: returns the best length found (best_len
// itself when nothing longer was found) and sets `offset` when it is longer. max_len is the
// bytes left capped at 258; nice_len (at most max_len) ends the search; depth is the number of
// chain nodes the search may examine.
inline std::uint32_t bdeflate_hc_longest_match(bdeflate_hc_cursor& hc, const std::uint8_t* in_next,
                                               std::uint32_t best_len, std::uint32_t max_len,
                                               std::uint32_t nice_len, std::uint32_t depth,
                                               std::uint32_t& offset) {
    if (max_len < bdeflate_min_search_bytes) return best_len;
    const bdeflate_hc_candidates found = bdeflate_hc_insert(hc, in_next);
    const std::int32_t cur = static_cast<std::int32_t>(in_next - hc.base);
    const std::int32_t cutoff = bdeflate_window_cutoff(cur);
    const bdeflate_pos* next_tab = hc.mf->next_tab;
    const std::uint32_t first4 = bdeflate_load_le32(in_next);
    const std::uint8_t* best_match = in_next;
    std::int32_t node = found.chain_head;
    const auto advance = [&]() {
        if (--depth == 0) return false;
        node = next_tab[static_cast<std::uint32_t>(node) & bdeflate_window_mask];
        return node > cutoff;
    };

    if (best_len < 4) {
        // A 3-byte candidate out of the window means the chain holds nothing useful either,
        // so the position gives up cheaply.
        if (found.hash3_candidate <= cutoff) return best_len;
        if (best_len < 3 &&
            bdeflate_load_le24(hc.base + found.hash3_candidate) == (first4 & 0xFFFFFF)) {
            best_len = 3;
            best_match = hc.base + found.hash3_candidate;
        }
        if (node <= cutoff) goto done;
        // The first chain node with 4 equal bytes sets the best length.
        for (;;) {
            const std::uint8_t* match = hc.base + node;
            if (bdeflate_load_le32(match) == first4) {
                best_len = bdeflate_extend_match(in_next, match, 4, max_len);
                best_match = match;
                break;
            }
            if (!advance()) goto done;
        }
        if (best_len >= nice_len || !advance()) goto done;
    } else if (node <= cutoff || best_len >= nice_len) {
        goto done;
    }

    // From here a node can only win with the byte at best_len matching too: test the 4 bytes
    // ending there and the first 4 before extending.
    for (;;) {
        const std::uint8_t* match = hc.base + node;
        if (bdeflate_load_le32(match + best_len - 3) == bdeflate_load_le32(in_next + best_len - 3) &&
            bdeflate_load_le32(match) == first4) {
            const std::uint32_t len = bdeflate_extend_match(in_next, match, 4, max_len);
            if (len > best_len) {
                best_len = len;
                best_match = match;
                if (best_len >= nice_len) break;
            }
        }
        if (!advance()) break;
    }
done:
    offset = static_cast<std::uint32_t>(in_next - best_match);
    return best_len;
}

// Enters the `count` positions from `in_next` on without searching them, unless the input ends
// too soon for the last of them, in which case they are passed over. Returns the position after.
inline const std::uint8_t* bdeflate_hc_skip(bdeflate_hc_cursor& hc, const std::uint8_t* in_next,
                                            const std::uint8_t* in_end, std::uint32_t count) {
    if (static_cast<std::size_t>(in_end - in_next) < count + bdeflate_min_search_bytes)
        return in_next + count;
    for (std::uint32_t i = 0; i < count; ++i) bdeflate_hc_insert(hc, in_next + i);
    return in_next + count;
}
