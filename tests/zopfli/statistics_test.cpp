// Statistics as a cost model: entropy costs, the weighting of successive statistics, blending,
// the fixed-seed shake and the tuned corrections' clamp.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zopfli/cost_adjustments.h"
#include "zopfli/random_freqs.h"
#include "zopfli/statistics.h"

namespace {

struct entropy_case {
    const char* name;
    std::vector<std::uint64_t> counts;
    std::vector<float> costs;
};

TEST(zopfli_statistics, price_symbols_by_entropy) {
    std::vector<std::uint64_t> big_distance(32, 0);
    big_distance[0] = 4096;
    std::vector<float> big_distance_costs(32, 10.0f);
    big_distance_costs[0] = 0;
    std::vector<std::uint64_t> big_literal(288, 0);
    big_literal[7] = 4096;
    std::vector<float> big_literal_costs(288, 12.0f);
    big_literal_costs[7] = 0;
    const entropy_case cases[] = {
        {"counts 1, 1, 2", {1, 1, 2, 0}, {2, 2, 1, 2}},
        {"empty distance table", std::vector<std::uint64_t>(32, 0), std::vector<float>(32, std::log(32.0f))},
        // An unused distance is capped at 10 bits; an unused literal is not.
        {"large distance table", big_distance, big_distance_costs},
        {"large literal table", big_literal, big_literal_costs},
    };
    for (const entropy_case& c : cases) {
        std::vector<float> costs(c.counts.size(), -1);
        zopfli_calculate_entropy(c.counts, costs);
        for (std::size_t s = 0; s < costs.size(); ++s) EXPECT_NEAR(costs[s], c.costs[s], 1e-5) << c.name << " " << s;
    }
}

TEST(zopfli_statistics, weight_the_last_counts_by_half_exactly_at_any_size) {
    // Computed in 32-bit float, counts above 2^24 lost their low bits.
    zopfli_symbol_stats current{};
    zopfli_symbol_stats last{};
    current.litlens[65] = (std::uint64_t{1} << 25) + 1;
    last.litlens[65] = 3;
    current.litlens[22] = 5;
    last.litlens[22] = 0;
    current.dists[2] = 7;
    last.dists[2] = 9;
    last.litlens[256] = 1;
    zopfli_add_weighted_counts(last, &current);
    EXPECT_EQ(current.litlens[65], (std::uint64_t{1} << 25) + 2);
    EXPECT_EQ(current.litlens[22], 5u);
    EXPECT_EQ(current.dists[2], 11u);
    EXPECT_EQ(current.litlens[256], 1u);
    // The costs follow the new counts.
    EXPECT_LT(current.ll_symbols[65], current.ll_symbols[22]);
}

TEST(zopfli_statistics, blend_costs_and_leave_counts) {
    zopfli_symbol_stats a{};
    zopfli_symbol_stats b{};
    a.ll_symbols[3] = 10;
    b.ll_symbols[3] = 20;
    a.d_symbols[1] = 4;
    b.litlens[3] = 77;
    zopfli_blend_costs(a, &b, 0.25f);
    EXPECT_FLOAT_EQ(b.ll_symbols[3], 17.5f);
    EXPECT_FLOAT_EQ(b.d_symbols[1], 1.0f);
    EXPECT_EQ(b.litlens[3], 77u);
}

TEST(zopfli_statistics, shake_counts_the_same_way_every_time) {
    std::vector<std::uint64_t> counts(288);
    for (std::size_t s = 0; s < counts.size(); ++s) counts[s] = s;
    std::vector<std::uint64_t> again = counts;
    zopfli_random_state r1;
    zopfli_random_state r2;
    zopfli_randomize_freqs(&r1, counts);
    zopfli_randomize_freqs(&r2, again);
    EXPECT_EQ(counts, again);
    std::size_t replaced = 0;
    for (std::size_t s = 0; s < counts.size(); ++s) {
        EXPECT_LT(counts[s], 288u);
        replaced += counts[s] != s;
    }
    // About a third of the counts are overwritten (some by themselves).
    EXPECT_GT(replaced, 288u / 5);
    EXPECT_LT(replaced, 288u / 2);
}

TEST(zopfli_statistics, clamp_corrected_costs_to_one_to_fifteen_bits) {
    zopfli_symbol_stats s{};
    for (auto& c : s.ll_symbols) c = 40;
    for (auto& c : s.d_symbols) c = 0;
    zopfli_adjust_costs(&s, 5000, zopfli_parse_form::iterated);
    for (int k = 0; k <= 285; ++k) EXPECT_EQ(s.ll_symbols[k], 15.0f) << k;
    for (int k = 0; k <= 29; ++k) EXPECT_EQ(s.d_symbols[k], 1.0f) << k;
    // Codes that do not exist are left alone.
    EXPECT_EQ(s.ll_symbols[286], 40.0f);
    EXPECT_EQ(s.d_symbols[30], 0.0f);
}

}  // namespace
