#include "lodepng/linear_placement.h"

namespace lodepng {

linear_placement::linear_placement(const std::uint32_t* counts, std::size_t n) : counts_(counts), n_(n) {
    order_.reserve(n);
    cut_.reserve(n + 1);
    costs_.reserve(n + 1);
}

void linear_placement::start(std::size_t first, std::size_t second) {
    order_.assign({first, second});
    cut_.assign({0, count(first, second), 0});
}

void linear_placement::insertion_costs(std::size_t entry, std::vector<std::uint64_t>& costs) const {
    const std::size_t k1 = order_.size();  // k + 1 entries placed
    costs.resize(k1 + 1);
    // pull(0) = sum of m_r * (r + 1); stepping from place i to i + 1 moves every entry before
    // i one place further away and every entry after i one place nearer; e_i itself stays 1 away.
    std::uint64_t pull = 0;
    std::uint64_t after = 0;  // sum of m_r for r > i
    for (std::size_t r = 0; r < k1; ++r) {
        std::uint64_t m = count(entry, order_[r]);
        pull += m * (r + 1);
        after += m;
    }
    std::uint64_t before = 0;  // sum of m_r for r < i
    for (std::size_t i = 0; i <= k1; ++i) {
        if (i < k1) after -= count(entry, order_[i]);
        costs[i] = pull + cut_[i];
        // pull(i + 1) = pull(i) + before - after, never below 0: add first, then subtract.
        pull = pull + before - after;
        if (i < k1) before += count(entry, order_[i]);
    }
}

std::size_t linear_placement::cheapest_place(std::size_t entry) const {
    insertion_costs(entry, costs_);
    std::size_t best = 0;
    for (std::size_t i = 1; i < costs_.size(); ++i) {
        if (costs_[i] < costs_[best]) best = i;
    }
    return best;
}

void linear_placement::insert(std::size_t entry, std::size_t place) {
    const std::size_t k1 = order_.size();
    // Cuts at or before the new place gain the pairs (e_v, entry) with v in front of the cut;
    // cuts after it are the old cut one place earlier plus the pairs (entry, e_t) behind it.
    std::vector<std::uint64_t>& cut = cut_;
    std::uint64_t behind = 0;  // sum of M[entry][e_t] for t >= j - 1, built from the end
    cut.resize(k1 + 2);
    for (std::size_t j = k1 + 1; j > place; --j) {
        if (j - 1 < k1) behind += count(entry, order_[j - 1]);
        cut[j] = cut[j - 1] + behind;
    }
    std::uint64_t in_front = 0;  // sum of M[e_v][entry] for v < j
    for (std::size_t j = 0; j <= place; ++j) {
        cut[j] += in_front;
        if (j < k1) in_front += count(order_[j], entry);
    }
    order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(place), entry);
}

}  // namespace lodepng
