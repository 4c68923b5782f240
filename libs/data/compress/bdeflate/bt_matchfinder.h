// Binary-tree match finder of the near-optimal parser. The positions of one 4-byte hash form a
// binary tree ordered by the strings that start there (left smaller); a search walks down from
// the root, reporting every match longer than those before it, and re-hangs the old tree below
// the new position as it goes, so searching and inserting are one walk. A small table of the
// two latest positions per 3-byte hash supplies length-3 matches, which the tree cannot.
//
// Owns nothing outside the object; allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bdeflate/byte_access.h"
#include "bdeflate/deflate_constants.h"
#include "bdeflate/window_position.h"

inline constexpr unsigned bdeflate_bt_hash3_bits = 16;
inline constexpr unsigned bdeflate_bt_hash4_bits = 16;
inline constexpr unsigned bdeflate_bt_hash3_ways = 2;  // newest first

struct bdeflate_bt_matchfinder {
    bdeflate_pos hash3_tab[(1u << bdeflate_bt_hash3_bits) * bdeflate_bt_hash3_ways];
    bdeflate_pos hash4_tab[1u << bdeflate_bt_hash4_bits];  // tree root per 4-byte hash
    bdeflate_pos child_tab[2 * bdeflate_format::window_size];  // left, right per position mod 32,768
};

// One match as the near-optimal parser caches it. After a position's matches comes one entry
// whose `length` is their count and whose `offset` is the position's byte.
struct bdeflate_match {
    std::uint16_t length;
    std::uint16_t offset;
};

struct bdeflate_bt_cursor {
    bdeflate_bt_matchfinder* mf;
    const std::uint8_t* base;  // the input byte that relative position 0 stands for
};

inline void bdeflate_bt_init(bdeflate_bt_cursor& bt, bdeflate_bt_matchfinder* mf,
                             const std::uint8_t* in) {
    bt.mf = mf;
    bt.base = in;
    bdeflate_clear_positions(mf->hash3_tab);
    bdeflate_clear_positions(mf->hash4_tab);
    bdeflate_clear_positions(mf->child_tab);
}

// Relative position of `p`, rebasing first when it reached the end of the current window.
inline std::int32_t bdeflate_bt_position(bdeflate_bt_cursor& bt, const std::uint8_t* p) {
    while (p - bt.base >= bdeflate_window) {
        bdeflate_rebase_positions(bt.mf->hash3_tab);
        bdeflate_rebase_positions(bt.mf->hash4_tab);
        bdeflate_rebase_positions(bt.mf->child_tab);
        bt.base += bdeflate_window;
    }
    return static_cast<std::int32_t>(p - bt.base);
}

// Searches and enters the position `in_next` (at least 5 bytes left). With `record`, writes
// the matches found to `matches`, lengths strictly increasing, and returns the end of what it
// wrote; `best_len` becomes the longest length (3 when nothing longer was found). Without
// `record` it only enters the position. max_len is the bytes left capped at 258; nice_len (at
// most max_len) ends the walk and lets the new node adopt the matching node's subtrees.
template <bool record>
inline bdeflate_match* bdeflate_bt_advance(bdeflate_bt_cursor& bt, const std::uint8_t* in_next,
                                           std::uint32_t max_len, std::uint32_t nice_len,
                                           std::uint32_t depth, bdeflate_match* matches,
                                           std::uint32_t& best_len) {
    const std::int32_t cur = bdeflate_bt_position(bt, in_next);
    const std::int32_t cutoff = bdeflate_window_cutoff(cur);
    bdeflate_bt_matchfinder& mf = *bt.mf;
    const std::uint8_t* base = bt.base;
    const std::uint32_t first4 = bdeflate_load_le32(in_next);
    best_len = bdeflate_format::min_match_length;

    // Length 3: the newer of the two bucket entries that is in the window and matches.
    bdeflate_pos* bucket =
        &mf.hash3_tab[bdeflate_hash(first4 & 0xFFFFFF, bdeflate_bt_hash3_bits) * bdeflate_bt_hash3_ways];
    if constexpr (record) {
        for (unsigned way = 0; way < bdeflate_bt_hash3_ways; ++way) {
            const std::int32_t cand = bucket[way];
            if (cand > cutoff && bdeflate_load_le24(base + cand) == (first4 & 0xFFFFFF)) {
                *matches++ = {static_cast<std::uint16_t>(bdeflate_format::min_match_length),
                              static_cast<std::uint16_t>(cur - cand)};
                break;
            }
        }
    }
    bucket[1] = bucket[0];
    bucket[0] = static_cast<bdeflate_pos>(cur);

    bdeflate_pos& root = mf.hash4_tab[bdeflate_hash(first4, bdeflate_bt_hash4_bits)];
    std::int32_t node = root;
    root = static_cast<bdeflate_pos>(cur);
    bdeflate_pos* child = mf.child_tab;
    // Open links of the new node: its left subtree (strings smaller than ours) and its right.
    bdeflate_pos* pending_lt = &child[2 * (static_cast<std::uint32_t>(cur) & bdeflate_window_mask)];
    bdeflate_pos* pending_gt = pending_lt + 1;
    if (node <= cutoff) {
        *pending_lt = bdeflate_empty_pos;
        *pending_gt = bdeflate_empty_pos;
        return matches;
    }

    // Every node on the left path shares best_lt_len bytes with us, every node on the right
    // path best_gt_len, so a node below both shares at least the smaller.
    std::uint32_t best_lt_len = 0;
    std::uint32_t best_gt_len = 0;
    std::uint32_t len = 0;
    for (;;) {
        const std::uint8_t* match = base + node;
        bdeflate_pos* node_children = &child[2 * (static_cast<std::uint32_t>(node) & bdeflate_window_mask)];
        if (match[len] == in_next[len]) {
            len = bdeflate_extend_match(in_next, match, len + 1, max_len);
            if (!record || len > best_len) {
                if constexpr (record) {
                    best_len = len;
                    *matches++ = {static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(cur - node)};
                }
                if (len >= nice_len) {
                    // As good as we search for: the node's subtrees become ours and the node
                    // drops out of the tree.
                    *pending_lt = node_children[0];
                    *pending_gt = node_children[1];
                    return matches;
                }
            }
        }
        // len < nice_len <= max_len here, so the byte at len exists in both strings.
        if (match[len] < in_next[len]) {
            *pending_lt = static_cast<bdeflate_pos>(node);
            pending_lt = &node_children[1];
            node = *pending_lt;
            best_lt_len = len;
            if (best_gt_len < len) len = best_gt_len;
        } else {
            *pending_gt = static_cast<bdeflate_pos>(node);
            pending_gt = &node_children[0];
            node = *pending_gt;
            best_gt_len = len;
            if (best_lt_len < len) len = best_lt_len;
        }
        if (node <= cutoff || --depth == 0) {
            *pending_lt = bdeflate_empty_pos;
            *pending_gt = bdeflate_empty_pos;
            return matches;
        }
    }
}
