// The per-axis tap tables of the resampler.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/pixels/resample_weights.h"

namespace {

// Checks every invariant the resampler relies on; the weights' exact values are checked
// against the triangle filter in `interior_taps_follow_the_triangle_filter`.
void expect_well_formed(const resample_weights& table, unsigned n, unsigned m) {
    ASSERT_EQ(table.offsets.size(), std::size_t{n} + 1);
    ASSERT_EQ(table.offsets.front(), 0u);
    ASSERT_EQ(table.offsets.back(), table.taps.size());
    for (unsigned i = 0; i < n; ++i) {
        ASSERT_LT(table.offsets[i], table.offsets[i + 1])
            << "output " << i << " of " << m << " -> " << n << " has no tap";
        std::int64_t sum = 0;
        for (std::uint32_t t = table.offsets[i]; t < table.offsets[i + 1]; ++t) {
            ASSERT_LT(table.taps[t].source, m);
            ASSERT_GE(table.taps[t].weight, 0);
            if (t > table.offsets[i]) {
                ASSERT_NE(table.taps[t].source, table.taps[t - 1].source);
            }
            sum += table.taps[t].weight;
        }
        ASSERT_EQ(sum, weight_one) << "output " << i << " of " << m << " -> " << n;
    }
}

TEST(resample_weights, every_row_sums_to_one_for_random_sizes) {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<unsigned> length(1, 5000);
    std::vector<std::pair<unsigned, unsigned>> sizes = {{1, 1}, {1, 100000}, {100000, 1}, {7, 7}, {3, 2}, {2, 3}};
    for (int k = 0; k < 200; ++k) sizes.emplace_back(length(rng), length(rng));
    for (auto [n, m] : sizes) {
        resample_weights table;
        ASSERT_EQ(make_resample_weights(table, n, m), pixel_status::ok);
        expect_well_formed(table, n, m);
    }
}

TEST(resample_weights, a_zero_length_gives_no_taps) {
    for (auto [n, m] : std::vector<std::pair<unsigned, unsigned>>{{0, 10}, {10, 0}, {0, 0}}) {
        resample_weights table;
        table.taps.push_back({1, 2});  // replaced, not appended to
        ASSERT_EQ(make_resample_weights(table, n, m), pixel_status::ok);
        EXPECT_EQ(table.offsets, std::vector<std::uint32_t>(n + 1, 0)) << n << " from " << m;
        EXPECT_TRUE(table.taps.empty());
    }
}

// The triangle filter sampled by hand. The normalisation w × 65536 / total does not overflow: in 32
// bits a weight of 32768 or more already would, and give wrong weights.
TEST(resample_weights, interior_taps_follow_the_triangle_filter) {
    struct row_case {
        const char* name;
        unsigned n, m, output;
        std::vector<resample_tap> taps;
    };
    const std::vector<row_case> cases = {
        // Same size: the output is the input sample.
        {"identity", 9, 9, 4, {{4, 65536}}},
        // Halving: support 2 around centre 2i + 0.5 gives raw weights 1/4, 3/4, 3/4, 1/4.
        {"halving", 10, 20, 4, {{7, 8192}, {8, 24576}, {9, 24576}, {10, 8192}}},
        // Doubling: linear interpolation, output 2k + 1 lies a quarter past input k.
        {"doubling odd", 20, 10, 7, {{3, 49152}, {4, 16384}}},
        {"doubling even", 20, 10, 8, {{3, 16384}, {4, 49152}}},
        // At the border the edge sample is repeated and its weights merged into one tap.
        {"halving at the left edge", 10, 20, 0, {{0, 32768}, {1, 24576}, {2, 8192}}},
        {"doubling at the right edge", 20, 10, 19, {{9, 65536}}},
    };
    for (const row_case& c : cases) {
        resample_weights table;
        ASSERT_EQ(make_resample_weights(table, c.n, c.m), pixel_status::ok);
        std::vector<resample_tap> got(table.taps.begin() + table.offsets[c.output],
                                      table.taps.begin() + table.offsets[c.output + 1]);
        ASSERT_EQ(got.size(), c.taps.size()) << c.name;
        for (std::size_t t = 0; t < got.size(); ++t) {
            EXPECT_EQ(got[t].source, c.taps[t].source) << c.name << " tap " << t;
            EXPECT_EQ(got[t].weight, c.taps[t].weight) << c.name << " tap " << t;
        }
    }
}

}  // namespace
