// The linear arrangement of the co-occurrence palette order: entries are inserted one at a time
// at the place where the new entry's pulls and the pairs it pushes apart cost least. With the
// entries e_0 .. e_k placed and M the neighbour counts, inserting x before position i costs
//   pull(i) = sum over r of M[x][e_r] * (i - r for r < i, r + 1 - i for r >= i)
//   cut(i)  = sum over the pairs v < i <= t of M[e_v][e_t]   (the pairs moved one place apart).
// Pricing every place from scratch costs O(k^2) each, O(n^4) for a whole palette; instead pull
// is stepped from one place to the next in O(1), and cut, which does not depend on x, is kept
// up to date across insertions in O(k). A whole palette of n entries costs O(n^2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lodepng {

class linear_placement {
public:
    // `counts` is the n x n matrix M, row by row; it must outlive the object. Throws
    // std::bad_alloc when the arrangement cannot be reserved (the caller turns that into 83).
    linear_placement(const std::uint32_t* counts, std::size_t n);

    // Starts the arrangement with the two seeds.
    void start(std::size_t first, std::size_t second);
    // The cost of inserting `entry` at each place 0 .. size() into `costs` (size() + 1 values).
    void insertion_costs(std::size_t entry, std::vector<std::uint64_t>& costs) const;
    // The cheapest place for `entry`, the lowest on equal costs.
    [[nodiscard]] std::size_t cheapest_place(std::size_t entry) const;
    // Inserts `entry` before position `place` (size() appends it).
    void insert(std::size_t entry, std::size_t place);

    [[nodiscard]] const std::vector<std::size_t>& order() const { return order_; }
    [[nodiscard]] std::size_t size() const { return order_.size(); }

private:
    std::uint32_t count(std::size_t a, std::size_t b) const { return counts_[a * n_ + b]; }

    const std::uint32_t* counts_;
    std::size_t n_;
    std::vector<std::size_t> order_;
    std::vector<std::uint64_t> cut_;  // cut(i) for i = 0 .. size()
    mutable std::vector<std::uint64_t> costs_;
};

}  // namespace lodepng
