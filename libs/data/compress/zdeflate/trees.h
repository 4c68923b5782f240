// Symbol counting and Huffman trees of one block: the tally of literals and matches, trees
// with a length limit built from the counts, and the run-length coding of their code lengths
// (the code-length code).
//
// Each tree keeps the cost of the block in bits as it is built: opt_len with the dynamic code
// (including the trees' own header) and static_len with the fixed code, so that the block
// flush can choose the block type, and measure it, without encoding anything.
#pragma once

#include "zdeflate/zdeflate_state.h"

namespace zdeflate_detail {

// What distinguishes the three trees.
struct tree_kind {
    const zdeflate_format::code_entry* fixed;  // the fixed code of the same alphabet, or null
    const std::uint8_t* extra_bits;            // extra bits per symbol from `extra_base` on
    unsigned extra_base;
    unsigned elems;       // symbols of the alphabet
    unsigned max_length;  // longest code allowed
};

extern const tree_kind lit_len_kind;
extern const tree_kind dist_kind;
extern const tree_kind bit_length_kind;

// Empties the symbol counts for a new block; the end-of-block symbol is always used once.
void init_block(zdeflate_state& s);

// Buffers one symbol: a literal when `dist` is 0, else a match of `dist` and `lc` = length - 3.
// True when the buffer is full and the block must be flushed.
[[nodiscard]] inline bool zdeflate_tally(zdeflate_state& s, unsigned dist, unsigned lc) {
    symbol_distances(s)[s.last_lit] = static_cast<std::uint16_t>(dist);
    symbol_codes(s)[s.last_lit] = static_cast<std::uint8_t>(lc);
    ++s.last_lit;
    if (dist == 0) {
        ++s.dyn_ltree[lc].freq;
    } else {
        ++s.dyn_ltree[zdeflate_format::length_code[lc] + zdeflate_format::literals + 1].freq;
        ++s.dyn_dtree[zdeflate_format::dist_code(dist - 1)].freq;
    }
    return s.last_lit == s.lit_bufsize - 1;
}

// Builds a tree from the frequencies in `tree`: lengths (at most kind.max_length) and codes;
// `max_code` becomes the last used symbol. Adds the symbols' cost to opt_len and static_len.
void zdeflate_build_tree(zdeflate_state& s, tree_node* tree, int& max_code, const tree_kind& kind);

// Builds the literal/length and distance trees and the code-length tree for them; returns the
// number of code-length code lengths to send (4..19). opt_len then includes the trees.
[[nodiscard]] unsigned build_block_trees(zdeflate_state& s);

// Sends the lengths of `tree` (symbols 0..max_code) in the code-length code.
void zdeflate_send_tree(zdeflate_state& s, const tree_node* tree, int max_code);

}  // namespace zdeflate_detail
