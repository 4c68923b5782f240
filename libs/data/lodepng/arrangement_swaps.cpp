#include "lodepng/arrangement_swaps.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace lodepng {

namespace {

struct pass_windows {
    std::size_t first, second;
};
// Window sizes of the two phases of passes 1, 2 and 3: wider windows find more swaps and cost
// more sweeps.
constexpr pass_windows windows_by_pass[] = {{2, 3}, {2, 7}, {5, 9}};

std::int64_t distance(std::size_t a, std::size_t b) {
    return a > b ? static_cast<std::int64_t>(a - b) : static_cast<std::int64_t>(b - a);
}

// One sweep; true when it swapped anything. A swap is made at once, so the next q compares
// against the entry that moved into p.
bool sweep(std::size_t* order, std::size_t n, const std::uint32_t* counts, std::size_t window) {
    bool swapped = false;
    for (std::size_t p = 0; p + 1 < n; ++p) {
        std::size_t end = std::min(n, p + window);
        for (std::size_t q = p + 1; q < end; ++q) {
            if (swap_gain(order, n, counts, p, q) < 0) {
                std::swap(order[p], order[q]);
                swapped = true;
            }
        }
    }
    return swapped;
}

void phase(std::size_t* order, std::size_t n, const std::uint32_t* counts, std::size_t window) {
    for (std::size_t round = 0; round < n; ++round) {
        if (!sweep(order, n, counts, window)) return;
    }
}

}  // namespace

std::int64_t swap_gain(const std::size_t* order, std::size_t n, const std::uint32_t* counts, std::size_t p,
                       std::size_t q) {
    const std::uint32_t* row_p = counts + order[p] * n;
    const std::uint32_t* row_q = counts + order[q] * n;
    std::int64_t gain = 0;
    for (std::size_t r = 0; r < n; ++r) {
        if (r == p || r == q) continue;
        std::int64_t pull = static_cast<std::int64_t>(row_p[order[r]]) - static_cast<std::int64_t>(row_q[order[r]]);
        gain += pull * (distance(q, r) - distance(p, r));
    }
    return gain;
}

void improve_arrangement(std::size_t* order, std::size_t n, const std::uint32_t* counts, unsigned pass) {
    if (pass < 1 || pass > std::size(windows_by_pass)) return;
    const pass_windows& w = windows_by_pass[pass - 1];
    phase(order, n, counts, w.first);
    phase(order, n, counts, w.second);
}

}  // namespace lodepng
