// The state behind one zdeflate stream, reached only through `z_stream::state`.
//
// The state is plain data: apart from the back pointer to its stream and its four buffers
// (window, prev, head, pending) it holds no pointers, so a copy of a stream is a member-wise
// copy with those five re-aimed. The symbol buffers live in the pending buffer's allocation,
// behind the area that blocks are written to, so that a block being written can never reach
// the symbols it has still to read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <zlib.h>

#include "zdeflate/deflate_format.h"

namespace zdeflate_detail {

// Stream status: zlib header still to write, running, finished (last block done).
inline constexpr int init_state = 42;
inline constexpr int busy_state = 113;
inline constexpr int finish_state = 666;

// One node of a Huffman tree under construction: leaves are the symbols, internal nodes follow.
struct tree_node {
    std::uint16_t freq = 0;  // frequency of a leaf, summed frequency of an internal node
    std::uint16_t dad = 0;   // parent while the tree is built
    std::uint16_t len = 0;   // bit length once lengths are assigned
    std::uint16_t code = 0;  // bit-reversed code
};

// A tree of n symbols has at most 2n - 1 nodes; the heap holds every node once more plus its
// unused slot 0.
inline constexpr unsigned heap_size = 2 * zdeflate_format::lit_len_codes + 1;
inline constexpr unsigned dist_tree_nodes = 2 * zdeflate_format::dist_codes + 1;
inline constexpr unsigned bit_length_tree_nodes = 2 * zdeflate_format::bit_length_codes + 1;

struct zdeflate_state {
    z_stream* strm = nullptr;  // the stream this state belongs to
    int status = init_state;
    int wrap = 0;        // 1 zlib, 0 raw; -1 once the zlib trailer is written
    int last_flush = 0;  // flush mode of the previous call, -1 after the output ran full
    // The non-finishing flush whose marker is written, -1 when input came since: a call that
    // brings no input repeats no flush this strong, it only copies the marker out.
    int completed_flush = -1;
    // Set on a copy whose source had symbols buffered: they were not copied, so the copy's
    // blocks can only be measured (their frequencies and costs did travel with the state).
    bool measure_only = false;

    // Output area of the pending buffer; the symbol buffers follow it in the same allocation.
    std::uint8_t* pending_buf = nullptr;
    std::size_t pending_size = 0;  // bytes of the output area
    std::size_t pending_out = 0;   // offset of the next pending byte to copy out
    std::size_t pending = 0;       // bytes waiting to be copied out (a count only in measure mode)

    // Sliding window of 2 x w_size bytes: the upper half is filled, then slid down.
    std::uint8_t* window = nullptr;
    unsigned w_bits = 0;
    unsigned w_size = 0;
    unsigned w_mask = 0;
    std::size_t window_size = 0;
    std::size_t high_water = 0;  // end of the window's bytes that were ever written or zeroed

    // Hash chains of 16-bit window positions, 0 meaning none.
    std::uint16_t* prev = nullptr;  // w_size links
    std::uint16_t* head = nullptr;  // hash_size heads
    unsigned ins_h = 0;
    unsigned hash_bits = 0;
    unsigned hash_size = 0;
    unsigned hash_mask = 0;
    unsigned hash_shift = 0;

    long block_start = 0;  // window position where the pending block began; negative once slid out
    unsigned strstart = 0;
    unsigned lookahead = 0;
    unsigned insert = 0;  // positions before strstart still to be hashed
    unsigned match_length = 0;
    unsigned prev_length = 0;
    unsigned match_start = 0;
    unsigned prev_match = 0;
    bool match_available = false;

    int level = 0;
    int strategy = 0;
    unsigned good_match = 0;
    unsigned max_lazy_match = 0;
    unsigned nice_match = 0;
    unsigned max_chain_length = 0;

    std::array<tree_node, heap_size> dyn_ltree{};
    std::array<tree_node, dist_tree_nodes> dyn_dtree{};
    std::array<tree_node, bit_length_tree_nodes> bl_tree{};
    int l_max_code = 0;
    int d_max_code = 0;
    int bl_max_code = 0;
    std::array<std::uint16_t, zdeflate_format::max_code_bits + 1> bl_count{};
    std::array<int, heap_size> heap{};
    int heap_len = 0;
    int heap_max = 0;
    std::array<std::uint16_t, heap_size> depth{};  // height of each subtree, the heap's tie-break

    unsigned lit_bufsize = 0;
    unsigned last_lit = 0;      // symbols buffered
    std::int64_t opt_len = 0;    // bits of the pending block with the dynamic code, header bits excluded
    std::int64_t static_len = 0; // bits of the pending block with the fixed code

    std::uint64_t bi_buf = 0;  // bits not yet stored, least significant first
    unsigned bi_valid = 0;     // number of them (0..63)
};

// The bit writer stores 8 bytes at a time; its last store may pass the output area's last
// byte by up to 7. The symbol buffers begin behind this slack.
inline constexpr std::size_t bit_store_slack = 8;

// Symbol buffers: a 16-bit distance (0 for a literal) and a byte (literal, or length - 3).
[[nodiscard]] inline std::uint16_t* symbol_distances(zdeflate_state& s) {
    return reinterpret_cast<std::uint16_t*>(s.pending_buf + s.pending_size + bit_store_slack);
}
[[nodiscard]] inline std::uint8_t* symbol_codes(zdeflate_state& s) {
    return s.pending_buf + s.pending_size + bit_store_slack + std::size_t{2} * s.lit_bufsize;
}

// Farthest distance a match may reach: the lookahead must stay in the window.
[[nodiscard]] inline unsigned max_dist(const zdeflate_state& s) {
    return s.w_size - zdeflate_format::min_lookahead;
}

// The state of `strm`, or null when there is none or it is not this stream's own.
[[nodiscard]] inline zdeflate_state* state_of(const z_stream* strm) {
    if (strm == nullptr || strm->state == nullptr || strm->zalloc == nullptr || strm->zfree == nullptr)
        return nullptr;
    auto* s = reinterpret_cast<zdeflate_state*>(strm->state);
    if (s->strm != strm) return nullptr;
    if (s->status != init_state && s->status != busy_state && s->status != finish_state) return nullptr;
    return s;
}

}  // namespace zdeflate_detail
