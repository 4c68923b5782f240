// The k-d tree's nearest entry against a full scan of the palette, ties included.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/quantiser/palette_kdtree.h"
#include "tests/quantiser/quantiser_oracle.h"

namespace {

using quantiser_test::scan_nearest;
using quantiser_test::u8;

// A palette with a name, so that SCOPED_TRACE reports which palette failed.
struct palette_case {
    std::string name;
    std::vector<rgba_colour> palette;
};

// Each channel takes the top 8 bits of one 32-bit Mersenne-twister draw, so the same size and seed
// give the same palette on every run.
std::vector<rgba_colour> random_palette(std::size_t n, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<rgba_colour> out(n);
    for (rgba_colour& c : out)
        for (auto& v : c) v = u8(generator() >> 24);
    return out;
}

std::vector<palette_case> palette_cases() {
    std::vector<palette_case> cases;
    // Sizes at both ends, 1 and 256, and on each side of 8 and 16. Each size is also its own seed.
    for (std::size_t n : {1, 2, 7, 8, 9, 16, 17, 48, 100, 255, 256})
        cases.push_back({"random " + std::to_string(n), random_palette(n, static_cast<std::uint32_t>(n))});
    // Equal spreads on several axes and many equal values: grey opaque entries.
    std::vector<rgba_colour> grey;
    // v runs 0, 3, …, 255, giving 86 entries.
    for (unsigned v = 0; v < 256; v += 3) grey.push_back({u8(v), u8(v), u8(v), 255});
    cases.push_back({"grey ramp", grey});
    // Every entry four times over: each answer is a tie that only the entry number settles.
    std::vector<rgba_colour> repeated;
    const std::vector<rgba_colour> base = random_palette(64, 99);
    // 64 random entries repeated four times gives 256 entries, and entry e equals entries e + 64,
    // e + 128 and e + 192.
    for (int copy = 0; copy < 4; ++copy) repeated.insert(repeated.end(), base.begin(), base.end());
    cases.push_back({"each entry four times", repeated});
    // A coarse lattice: queries between lattice points are equidistant from several entries.
    std::vector<rgba_colour> lattice;
    // 4 red × 4 green × 2 blue × 2 alpha steps gives 64 entries.
    for (unsigned r = 0; r < 256; r += 64)
        for (unsigned g = 0; g < 256; g += 64)
            for (unsigned b = 0; b < 256; b += 128)
                for (unsigned a = 0; a < 256; a += 128)
                    lattice.push_back({u8(r), u8(g), u8(b), u8(a)});
    cases.push_back({"lattice", lattice});
    return cases;
}

// The queries are 4,000 random colours from a fixed seed of 5, then each entry itself at distance
// zero. After those come the channel-wise midpoints of consecutive entries, rounded down by
// integer division, and a grid over red and green.
std::vector<rgba_colour> queries_for(const std::vector<rgba_colour>& palette) {
    std::vector<rgba_colour> queries = random_palette(4000, 5);
    queries.insert(queries.end(), palette.begin(), palette.end());
    for (std::size_t i = 1; i < palette.size(); ++i) {
        rgba_colour mid {};
        for (int c = 0; c < rgba_channels; ++c) mid[c] = u8((palette[i - 1][c] + palette[i][c]) / 2);
        queries.push_back(mid);
    }
    // v and w each take 0, 32, …, 224, which adds 64 queries with blue and alpha at 64.
    for (unsigned v = 0; v < 256; v += 32)  // lattice midpoints and corners
        for (unsigned w = 0; w < 256; w += 32) queries.push_back({u8(v), u8(w), 64, 64});
    return queries;
}

TEST(quantiser_kdtree, nearest_entry_equals_a_full_scan_with_ties_to_the_lowest_entry) {
    for (const palette_case& c : palette_cases()) {
        SCOPED_TRACE(c.name);
        kd_tree tree;
        build_kd_tree(c.palette, tree);
        // The node count is checked against kd_max_nodes before any query is made.
        ASSERT_LE(tree.node_count, kd_max_nodes);
        for (const rgba_colour& q : queries_for(c.palette))
            ASSERT_EQ(kd_tree_nearest_entry(tree, q), scan_nearest(c.palette, q))
                << int(q[0]) << "," << int(q[1]) << "," << int(q[2]) << "," << int(q[3]);
    }
}

TEST(quantiser_kdtree, every_palette_size_fits_the_node_array_and_finds_its_own_entries) {
    // Each size n uses the first n entries of one seeded random palette, so every size gets its
    // own build.
    const std::vector<rgba_colour> all = random_palette(max_palette_entries, 11);
    for (std::size_t n = 1; n <= max_palette_entries; ++n) {
        const std::vector<rgba_colour> palette(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
        kd_tree tree;
        build_kd_tree(palette, tree);
        ASSERT_LE(tree.node_count, kd_max_nodes) << n;
        for (std::size_t e = 0; e < n; ++e)
            ASSERT_EQ(kd_tree_nearest_entry(tree, palette[e]), scan_nearest(palette, palette[e])) << n;
    }
}

}  // namespace
