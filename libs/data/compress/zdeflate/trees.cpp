#include "zdeflate/trees.h"

#include <algorithm>

#include "zdeflate/bit_writer.h"

namespace zdeflate_detail {

namespace fmt = zdeflate_format;

const tree_kind lit_len_kind = {fmt::fixed_lit_len_code.data(), fmt::length_extra_bits.data(), fmt::literals + 1,
                                fmt::lit_len_codes, fmt::max_code_bits};
const tree_kind dist_kind = {fmt::fixed_dist_code.data(), fmt::dist_extra_bits.data(), 0, fmt::dist_codes,
                             fmt::max_code_bits};
const tree_kind bit_length_kind = {nullptr, fmt::bit_length_extra_bits.data(), 0, fmt::bit_length_codes,
                                   fmt::max_bit_length_bits};

void init_block(zdeflate_state& s) {
    for (unsigned n = 0; n < fmt::lit_len_codes; ++n) s.dyn_ltree[n].freq = 0;
    for (unsigned n = 0; n < fmt::dist_codes; ++n) s.dyn_dtree[n].freq = 0;
    for (unsigned n = 0; n < fmt::bit_length_codes; ++n) s.bl_tree[n].freq = 0;
    s.dyn_ltree[fmt::end_block].freq = 1;
    s.opt_len = 0;
    s.static_len = 0;
    s.last_lit = 0;
}

namespace {

// Heap order: smaller frequency first, on equal frequencies the shallower subtree, which keeps
// the tree flat.
[[nodiscard]] bool smaller(const zdeflate_state& s, const tree_node* tree, int n, int m) {
    return tree[n].freq < tree[m].freq || (tree[n].freq == tree[m].freq && s.depth[n] <= s.depth[m]);
}

void zdeflate_heap_sift_down(zdeflate_state& s, const tree_node* tree, int k) {
    const int v = s.heap[k];
    int j = k << 1;
    while (j <= s.heap_len) {
        if (j < s.heap_len && smaller(s, tree, s.heap[j + 1], s.heap[j])) ++j;
        if (smaller(s, tree, v, s.heap[j])) break;
        s.heap[k] = s.heap[j];
        k = j;
        j <<= 1;
    }
    s.heap[k] = v;
}

[[nodiscard]] int take_smallest(zdeflate_state& s, const tree_node* tree) {
    const int top = s.heap[1];
    s.heap[1] = s.heap[s.heap_len--];
    zdeflate_heap_sift_down(s, tree, 1);
    return top;
}

[[nodiscard]] unsigned extra_bits_of(const tree_kind& kind, unsigned n) {
    return n >= kind.extra_base ? kind.extra_bits[n - kind.extra_base] : 0;
}

// Lengths from the root down, capped at the limit. A capped subtree is then repaired: each
// repair turns a leaf above the limit into a node over itself and one leaf from the limit,
// which pays back one capped node pair; the counts per length are finally handed to the leaves
// again, longest to the least frequent, in the order the heap took them out.
void assign_lengths(zdeflate_state& s, tree_node* tree, int max_code, const tree_kind& kind) {
    const unsigned max_length = kind.max_length;
    s.bl_count.fill(0);
    tree[s.heap[s.heap_max]].len = 0;
    int overflow = 0;
    for (int h = s.heap_max + 1; h < static_cast<int>(heap_size); ++h) {
        const int n = s.heap[h];
        unsigned bits = tree[tree[n].dad].len + 1u;
        if (bits > max_length) {
            bits = max_length;
            ++overflow;
        }
        tree[n].len = static_cast<std::uint16_t>(bits);
        if (n > max_code) continue;  // internal node
        ++s.bl_count[bits];
        const unsigned extra = extra_bits_of(kind, static_cast<unsigned>(n));
        const std::int64_t f = tree[n].freq;
        s.opt_len += f * (bits + extra);
        if (kind.fixed != nullptr) s.static_len += f * (kind.fixed[n].len + extra);
    }
    if (overflow == 0) return;

    do {
        unsigned bits = max_length - 1;
        while (s.bl_count[bits] == 0) --bits;
        --s.bl_count[bits];
        s.bl_count[bits + 1] += 2;
        --s.bl_count[max_length];
        overflow -= 2;
    } while (overflow > 0);

    int h = static_cast<int>(heap_size);
    for (unsigned bits = max_length; bits != 0; --bits) {
        unsigned n = s.bl_count[bits];
        while (n != 0) {
            const int m = s.heap[--h];
            if (m > max_code) continue;
            if (tree[m].len != bits) {
                s.opt_len += (static_cast<std::int64_t>(bits) - tree[m].len) * tree[m].freq;
                tree[m].len = static_cast<std::uint16_t>(bits);
            }
            --n;
        }
    }
}

void assign_codes(zdeflate_state& s, tree_node* tree, int max_code) {
    auto next_code = fmt::first_codes(s.bl_count.data());
    for (int n = 0; n <= max_code; ++n) {
        const unsigned len = tree[n].len;
        if (len != 0) tree[n].code = static_cast<std::uint16_t>(fmt::reverse_bits(next_code[len]++, len));
    }
}

}  // namespace

void zdeflate_build_tree(zdeflate_state& s, tree_node* tree, int& max_code, const tree_kind& kind) {
    const int elems = static_cast<int>(kind.elems);
    s.heap_len = 0;
    s.heap_max = heap_size;
    max_code = -1;
    for (int n = 0; n < elems; ++n) {
        if (tree[n].freq != 0) {
            s.heap[++s.heap_len] = max_code = n;
            s.depth[n] = 0;
        } else {
            tree[n].len = 0;
        }
    }
    // A code needs two symbols; the added ones are paid for in advance so that the costs count
    // only real symbols.
    while (s.heap_len < 2) {
        const int node = s.heap[++s.heap_len] = max_code < 2 ? ++max_code : 0;
        tree[node].freq = 1;
        s.depth[node] = 0;
        --s.opt_len;
        if (kind.fixed != nullptr) s.static_len -= kind.fixed[node].len;
    }
    for (int n = s.heap_len / 2; n >= 1; --n) zdeflate_heap_sift_down(s, tree, n);

    // Join the two smallest until one node is left; removed nodes go to the heap's top end in
    // the order they were removed, which assign_lengths walks.
    int node = elems;
    do {
        const int n = take_smallest(s, tree);
        const int m = s.heap[1];
        s.heap[--s.heap_max] = n;
        s.heap[--s.heap_max] = m;
        tree[node].freq = static_cast<std::uint16_t>(tree[n].freq + tree[m].freq);
        s.depth[node] = static_cast<std::uint16_t>(std::max(s.depth[n], s.depth[m]) + 1);
        tree[n].dad = tree[m].dad = static_cast<std::uint16_t>(node);
        s.heap[1] = node++;
        zdeflate_heap_sift_down(s, tree, 1);
    } while (s.heap_len >= 2);
    s.heap[--s.heap_max] = s.heap[1];

    assign_lengths(s, tree, max_code, kind);
    assign_codes(s, tree, max_code);
}

namespace {

// Longest and shortest run the next code-length run may take before it is sent.
struct run_limits {
    int max_count;
    int min_count;
};

// Runs of zeros: 3-10 with symbol 17, 11-138 with symbol 18.
constexpr int min_repeat = 3;
constexpr int max_short_zero_run = 10;
constexpr int min_long_zero_run = 11;
constexpr run_limits zero_run = {138, min_repeat};
// A run that continues the previous length is repeats alone (symbol 16, 3-6 times); a new
// length is sent once and then repeated, so it needs one more to be worth a repeat.
constexpr run_limits repeat_run = {6, min_repeat};
constexpr run_limits new_length_run = {7, min_repeat + 1};

[[nodiscard]] run_limits limits_for(int curlen, int nextlen) {
    if (nextlen == 0) return zero_run;
    if (curlen == nextlen) return repeat_run;
    return new_length_run;
}

// Walks the code lengths of symbols 0..max_code as runs and calls emit(symbol, extra value,
// extra bits) for each code-length symbol; counting and sending share this walk, so the
// counted cost is exactly what is sent.
template <typename Emit>
void for_each_length_symbol(const tree_node* tree, int max_code, Emit&& emit) {
    constexpr int no_length = -1;  // past the last symbol: ends every run
    int prevlen = no_length;
    int nextlen = tree[0].len;
    int count = 0;
    run_limits limit = nextlen == 0 ? zero_run : new_length_run;
    for (int n = 0; n <= max_code; ++n) {
        const int curlen = nextlen;
        nextlen = n < max_code ? tree[n + 1].len : no_length;
        if (++count < limit.max_count && curlen == nextlen) continue;
        if (count < limit.min_count) {
            for (; count != 0; --count) emit(static_cast<unsigned>(curlen), 0u, 0u);
        } else if (curlen != 0) {
            if (curlen != prevlen) {
                emit(static_cast<unsigned>(curlen), 0u, 0u);
                --count;
            }
            emit(fmt::rep_3_6, static_cast<unsigned>(count - min_repeat), fmt::bit_length_extra_bits[fmt::rep_3_6]);
        } else if (count <= max_short_zero_run) {
            emit(fmt::repz_3_10, static_cast<unsigned>(count - min_repeat), fmt::bit_length_extra_bits[fmt::repz_3_10]);
        } else {
            emit(fmt::repz_11_138, static_cast<unsigned>(count - min_long_zero_run),
                 fmt::bit_length_extra_bits[fmt::repz_11_138]);
        }
        count = 0;
        prevlen = curlen;
        limit = limits_for(curlen, nextlen);
    }
}

void zdeflate_scan_tree(zdeflate_state& s, const tree_node* tree, int max_code) {
    for_each_length_symbol(tree, max_code, [&](unsigned symbol, unsigned, unsigned) { ++s.bl_tree[symbol].freq; });
}

// Bits of the dynamic block header: HLIT, HDIST and HCLEN, and 3 bits per code-length length.
constexpr unsigned dynamic_header_bits = 5 + 5 + 4;
constexpr unsigned bit_length_length_bits = 3;
constexpr unsigned min_bit_length_codes = 4;

}  // namespace

unsigned build_block_trees(zdeflate_state& s) {
    zdeflate_build_tree(s, s.dyn_ltree.data(), s.l_max_code, lit_len_kind);
    zdeflate_build_tree(s, s.dyn_dtree.data(), s.d_max_code, dist_kind);
    zdeflate_scan_tree(s, s.dyn_ltree.data(), s.l_max_code);
    zdeflate_scan_tree(s, s.dyn_dtree.data(), s.d_max_code);
    zdeflate_build_tree(s, s.bl_tree.data(), s.bl_max_code, bit_length_kind);
    unsigned count = fmt::bit_length_codes;
    while (count > min_bit_length_codes && s.bl_tree[fmt::bit_length_order[count - 1]].len == 0) --count;
    s.opt_len += bit_length_length_bits * count + dynamic_header_bits;
    return count;
}

void zdeflate_send_tree(zdeflate_state& s, const tree_node* tree, int max_code) {
    for_each_length_symbol(tree, max_code, [&](unsigned symbol, unsigned extra, unsigned extra_bits) {
        zdeflate_send_bits(s, s.bl_tree[symbol].code, s.bl_tree[symbol].len);
        if (extra_bits != 0) zdeflate_send_bits(s, extra, extra_bits);
    });
}

}  // namespace zdeflate_detail
