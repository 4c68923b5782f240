// The co-occurrence palette orders: the orders they give on small images built for them, the
// improvement pass that weight3 selects, and the linear placement's stepped costs against the
// costs computed from their definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "lodepng/arrangement_swaps.h"
#include "lodepng/cooccurrence_order.h"
#include "lodepng/linear_placement.h"
#include "lodepng/lodepng.h"
#include "tests/lodepng/palette_test_images.h"

namespace {

using palette_test_images::rgba;
using colors = std::vector<std::uint32_t>;

// The order of `palette` (its entries as indices 0..n-1) that order_palette gives for an image
// whose pixels are palette indices, row by row.
std::vector<int> order_of(const colors& palette, const std::vector<std::vector<int>>& rows, bool linear,
                          unsigned variant, unsigned post_pass = 0) {
    std::vector<unsigned char> entries, pixels;
    for (std::uint32_t c : palette) {
        for (int shift = 24; shift >= 0; shift -= 8) entries.push_back(static_cast<unsigned char>(c >> shift));
    }
    for (const auto& row : rows) {
        for (int index : row) {
            for (int c = 0; c < 4; ++c) pixels.push_back(entries[4 * index + c]);
        }
    }
    std::vector<unsigned char> out(entries.size());
    EXPECT_EQ(lodepng::order_palette(pixels.data(), entries.data(), palette.size(), out.data(),
                                     static_cast<unsigned>(rows[0].size()), static_cast<unsigned>(rows.size()), linear,
                                     variant, post_pass),
              0u);
    std::vector<int> order;
    for (std::size_t k = 0; k < palette.size(); ++k) {
        for (std::size_t i = 0; i < palette.size(); ++i) {
            if (std::equal(out.begin() + 4 * k, out.begin() + 4 * k + 4, entries.begin() + 4 * i)) {
                order.push_back(static_cast<int>(i));
            }
        }
    }
    return order;
}

colors grey_palette(unsigned n) {
    colors palette;
    for (unsigned i = 0; i < n; ++i) palette.push_back(rgba(40 * i, 40 * i, 40 * i, 255));
    return palette;
}

// One row counts no upper neighbours: nothing is counted, the seeds are 0 and 1 and the
// candidates come in list order with the last record filling each freed slot, each after `last`.
TEST(png_cooccurrence_order, single_row_with_upper_neighbours_only_keeps_list_order) {
    std::vector<std::vector<int>> row = {{0, 1, 2, 3, 4, 5, 5, 4, 3, 2, 1, 0}};
    EXPECT_EQ(order_of(grey_palette(6), row, false, 1), (std::vector<int>{0, 1, 2, 5, 4, 3}));
}

// Left neighbours only (variant 2): A-B six times and A-D four times make A the first seed and
// B the second; D pulls towards the front (A) and goes before it, C only towards the back (B)
// and goes after it.
TEST(png_cooccurrence_order, ring_places_an_entry_at_the_end_it_pulls_towards) {
    const int A = 0, B = 1, C = 2, D = 3;
    std::vector<std::vector<int>> rows = {
        {A, B, A, B, A, B, A, D, A, D, A},
        {B, C, C, C, C, C, C, C, C, C, C},
    };
    EXPECT_EQ(order_of(grey_palette(4), rows, false, 2), (std::vector<int>{D, A, B, C}));
}

// A strip of colours 0..7 shuffled in the palette: the linear rule and the ring both recover
// the strip (or its reverse) from left-neighbour counts taken both ways (variants 2 and 4; the
// rows repeat, so upper neighbours never count).
TEST(png_cooccurrence_order, recovers_a_strip_from_its_neighbours) {
    const std::vector<int> strip = {3, 7, 0, 5, 1, 6, 2, 4};
    std::vector<std::vector<int>> rows;
    for (int y = 0; y < 4; ++y) {
        std::vector<int> row;
        for (int x = 0; x < 8; ++x) {
            for (int repeat = 0; repeat < 2; ++repeat) row.push_back(strip[x]);
        }
        rows.push_back(row);
    }
    std::vector<int> reversed(strip.rbegin(), strip.rend());
    for (bool linear : {false, true}) {
        for (unsigned variant : {2u, 4u}) {
            std::vector<int> order = order_of(grey_palette(8), rows, linear, variant);
            EXPECT_TRUE(order == strip || order == reversed) << "linear " << linear << " variant " << variant;
        }
    }
}

TEST(png_cooccurrence_order, weight3_selects_the_improvement_pass_by_its_low_byte) {
    struct pass_case {
        float weight3;
        unsigned pass;
    } cases[] = {
        {0, 0}, {21.99f, 0}, {22, 1}, {22.7f, 1}, {278.0f, 1}, {23, 2}, {24, 3}, {24.9f, 3}, {25, 0},
        {-22, 0}, {std::nanf(""), 0}, {1e30f, 0},
    };
    for (const pass_case& c : cases) EXPECT_EQ(lodepng::cooccurrence_post_pass(c.weight3), c.pass) << c.weight3;
}

// Random neighbour counts of n entries, row by row.
std::vector<std::uint32_t> random_counts(std::size_t n, std::mt19937& rng) {
    std::vector<std::uint32_t> m(n * n);
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = 0; b < n; ++b) m[a * n + b] = a == b ? 0 : rng() % 4 == 0 ? rng() % 1000 : rng() % 3;
    }
    return m;
}

// The cost of inserting x before place i, straight from its definition.
std::uint64_t cost_from_scratch(const std::vector<std::uint32_t>& m, std::size_t n, const std::vector<std::size_t>& e,
                                std::size_t x, std::size_t i) {
    std::uint64_t cost = 0;
    for (std::size_t r = 0; r < e.size(); ++r) cost += std::uint64_t{m[x * n + e[r]]} * (r < i ? i - r : r + 1 - i);
    for (std::size_t v = 0; v < i; ++v) {
        for (std::size_t t = i; t < e.size(); ++t) cost += m[e[v] * n + e[t]];
    }
    return cost;
}

TEST(png_cooccurrence_order, linear_placement_steps_its_costs_as_computed_from_scratch) {
    std::mt19937 rng(2124);
    for (std::size_t n : {4u, 9u, 33u}) {
        std::vector<std::uint32_t> m = random_counts(n, rng);
        lodepng::linear_placement line(m.data(), n);
        line.start(1, 0);
        std::vector<std::size_t> left;
        for (std::size_t e = 2; e < n; ++e) left.push_back(e);
        std::vector<std::uint64_t> costs;
        while (!left.empty()) {
            for (std::size_t x : left) {
                line.insertion_costs(x, costs);
                ASSERT_EQ(costs.size(), line.size() + 1);
                for (std::size_t i = 0; i <= line.size(); ++i) {
                    ASSERT_EQ(costs[i], cost_from_scratch(m, n, line.order(), x, i))
                        << "n " << n << " entry " << x << " place " << i << " of " << line.size();
                }
            }
            // Insert anywhere, not only at the cheapest place, so that every kind of update runs.
            std::size_t pick = rng() % left.size();
            line.insert(left[pick], rng() % (line.size() + 1));
            left.erase(left.begin() + static_cast<long>(pick));
        }
    }
}

// With symmetric counts a swap's gain is the change of the sum of count x distance over all
// pairs, so the sweeps end with no gaining swap left inside the last window.
TEST(png_cooccurrence_order, improvement_pass_leaves_no_swap_within_its_window_that_gains) {
    std::mt19937 rng(7);
    for (unsigned pass : {1u, 2u, 3u}) {
        const std::size_t n = 20;
        std::vector<std::uint32_t> m = random_counts(n, rng);
        for (std::size_t a = 0; a < n; ++a) {
            for (std::size_t b = 0; b < a; ++b) m[a * n + b] = m[b * n + a];
        }
        std::vector<std::size_t> order(n);
        for (std::size_t i = 0; i < n; ++i) order[i] = (i * 7) % n;
        std::vector<std::size_t> before = order;
        lodepng::improve_arrangement(order.data(), n, m.data(), pass);
        EXPECT_TRUE(std::is_permutation(order.begin(), order.end(), before.begin()));
        EXPECT_NE(order, before) << pass;
        // The last phase's window: 3, 7 and 9 places.
        const std::size_t window = pass == 1 ? 3 : pass == 2 ? 7 : 9;
        for (std::size_t p = 0; p + 1 < n; ++p) {
            for (std::size_t q = p + 1; q < std::min(n, p + window); ++q) {
                EXPECT_GE(lodepng::swap_gain(order.data(), n, m.data(), p, q), 0) << pass << " " << p << " " << q;
            }
        }
    }
    std::vector<std::size_t> order = {2, 0, 3, 1};
    std::vector<std::uint32_t> m = random_counts(4, rng);
    lodepng::improve_arrangement(order.data(), 4, m.data(), 0);
    EXPECT_EQ(order, (std::vector<std::size_t>{2, 0, 3, 1}));
}

}  // namespace
