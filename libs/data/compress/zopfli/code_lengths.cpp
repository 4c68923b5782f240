// Boundary package-merge. For a limit of L bits the method keeps L lists; list L-1 (the last)
// holds the 2n - 2 cheapest items a code of n leaves needs, each item either a leaf or a
// package of two items of the list below. Only the two newest items of each list (its
// lookahead) are kept as the frontier; every item records how many leaves its list holds up to
// it and the item of the list below it was built on (its tail). Following the tails from the
// last item of the last list gives one entry per list, and each entry adds one bit to the
// leaves it counts; the result is an optimal code within the limit.
//
// Leaves are taken in ascending count, ties by ascending symbol, which fixes which of several
// optimal codes comes out.
#include "zopfli/code_lengths.h"

#include <algorithm>
#include <array>

namespace {

constexpr int no_tail = -1;

struct pm_node {
    std::uint64_t weight;
    std::uint32_t leaf_count;  // leaves of this node's list up to and including it
    std::int32_t tail;         // pool index of the node of the list below, or no_tail
};

struct leaf {
    std::uint64_t weight;
    std::uint32_t symbol;
};

// Every list creates at most 2n - 2 nodes over a run, so L x 2n bounds the pool.
constexpr std::size_t pool_capacity =
    static_cast<std::size_t>(zopfli_max_code_bits) * 2 * zopfli_max_code_symbols;

class package_merge {
public:
    package_merge(const leaf* leaves, std::uint32_t leaf_count, int lists)
        : leaves_(leaves), n_(leaf_count), lists_(lists) {}

    zopfli_status run(std::span<std::uint32_t> lengths) {
        for (int j = 0; j < lists_; ++j) {
            lookahead_[j][0] = new_node(leaves_[0].weight, 1, no_tail);
            lookahead_[j][1] = new_node(leaves_[1].weight, 2, no_tail);
        }
        // Each call adds one item to the last list, which starts with two of its 2n - 2.
        const std::uint32_t steps = 2 * n_ - 4;
        for (std::uint32_t i = 0; i < steps && !overflow_; ++i) boundary(lists_ - 1);
        if (overflow_) return zopfli_status::internal_fault;
        for (std::int32_t k = lookahead_[lists_ - 1][1]; k != no_tail; k = pool_[k].tail) {
            for (std::uint32_t i = 0; i < pool_[k].leaf_count; ++i) ++lengths[leaves_[i].symbol];
        }
        return zopfli_status::ok;
    }

private:
    std::int32_t new_node(std::uint64_t weight, std::uint32_t leaf_count, std::int32_t tail) {
        if (used_ == pool_capacity) {
            overflow_ = true;
            return no_tail;
        }
        pool_[used_] = {weight, leaf_count, tail};
        return static_cast<std::int32_t>(used_++);
    }

    // Adds the next cheapest item to list j: the next leaf, or a package of the two lookahead
    // items of list j - 1 (which then need two new items themselves).
    void boundary(int j) {
        if (overflow_) return;
        const std::int32_t newest = lookahead_[j][1];
        const std::uint32_t last_count = pool_[newest].leaf_count;
        if (j == 0 && last_count >= n_) return;
        lookahead_[j][0] = newest;
        if (j == 0) {
            lookahead_[j][1] = new_node(leaves_[last_count].weight, last_count + 1, no_tail);
            return;
        }
        const std::uint64_t sum =
            pool_[lookahead_[j - 1][0]].weight + pool_[lookahead_[j - 1][1]].weight;
        if (last_count < n_ && sum > leaves_[last_count].weight) {
            lookahead_[j][1] =
                new_node(leaves_[last_count].weight, last_count + 1, pool_[newest].tail);
            return;
        }
        lookahead_[j][1] = new_node(sum, last_count, lookahead_[j - 1][1]);
        boundary(j - 1);
        boundary(j - 1);
    }

    const leaf* leaves_;
    std::uint32_t n_;
    int lists_;
    std::array<std::array<std::int32_t, 2>, zopfli_max_code_bits> lookahead_{};
    std::array<pm_node, pool_capacity> pool_;
    std::size_t used_ = 0;
    bool overflow_ = false;
};

}  // namespace

zopfli_status zopfli_length_limited_code_lengths(std::span<const std::uint64_t> counts,
                                                 int maxbits, std::span<std::uint32_t> lengths) {
    if (counts.size() > zopfli_max_code_symbols || lengths.size() < counts.size() || maxbits < 1 ||
        maxbits > zopfli_max_code_bits) {
        return zopfli_status::internal_fault;
    }
    std::fill(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(counts.size()), 0u);

    std::array<leaf, zopfli_max_code_symbols> leaves;
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] != 0) leaves[n++] = {counts[i], static_cast<std::uint32_t>(i)};
    }
    if ((std::uint64_t{1} << maxbits) < n) return zopfli_status::internal_fault;
    if (n == 0) return zopfli_status::ok;
    if (n <= 2) {
        for (std::uint32_t i = 0; i < n; ++i) lengths[leaves[i].symbol] = 1;
        return zopfli_status::ok;
    }
    std::sort(leaves.begin(), leaves.begin() + n, [](const leaf& a, const leaf& b) {
        return a.weight != b.weight ? a.weight < b.weight : a.symbol < b.symbol;
    });
    // n leaves never need codes longer than n - 1 bits.
    const int lists = std::min<std::uint32_t>(static_cast<std::uint32_t>(maxbits), n - 1);
    // The pool is large (about 140 KB); one per call, on the stack, freed on return.
    package_merge pm(leaves.data(), n, lists);
    return pm.run(lengths);
}

zopfli_status zopfli_lengths_to_symbols(std::span<const std::uint32_t> lengths, int maxbits,
                                        std::span<std::uint32_t> symbols) {
    if (maxbits < 1 || maxbits > zopfli_max_code_bits || symbols.size() < lengths.size()) {
        return zopfli_status::internal_fault;
    }
    std::array<std::uint32_t, zopfli_max_code_bits + 1> length_count{};
    for (const std::uint32_t len : lengths) {
        if (len > static_cast<std::uint32_t>(maxbits)) return zopfli_status::internal_fault;
        ++length_count[len];
    }
    length_count[0] = 0;
    std::array<std::uint32_t, zopfli_max_code_bits + 1> next_code{};
    std::uint32_t code = 0;
    for (int bits = 1; bits <= maxbits; ++bits) {
        code = (code + length_count[bits - 1]) << 1;
        next_code[bits] = code;
    }
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        symbols[i] = lengths[i] != 0 ? next_code[lengths[i]]++ : 0;
    }
    return zopfli_status::ok;
}

void zopfli_patch_distance_codes(zopfli_d_lengths* d_lengths) {
    int used = 0;
    for (int i = 0; i <= zopfli_last_distance_symbol; ++i) {
        if ((*d_lengths)[i] != 0) ++used;
        if (used >= 2) return;
    }
    if (used == 0) {
        (*d_lengths)[0] = 1;
        (*d_lengths)[1] = 1;
    } else if ((*d_lengths)[0] != 0) {
        (*d_lengths)[1] = 1;
    } else {
        (*d_lengths)[0] = 1;
    }
}
