// The two size rules of the choice between a lossy result and the exact one, written out: a
// lossy result is kept only where it is strictly smaller (as large keeps every pixel), and the
// lossless optimiser runs wherever the quick exact encode comes within half again the size to
// beat.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/png/exact_or_lossy.h"

namespace {

TEST(png_exact_or_lossy_rules, an_equal_size_keeps_the_exact_result) {
    EXPECT_FALSE(lossy_result_kept(1000, 1000));
    EXPECT_TRUE(lossy_result_kept(999, 1000));
    EXPECT_FALSE(lossy_result_kept(1001, 1000));
}

TEST(png_exact_or_lossy_rules, the_optimiser_runs_within_half_again_the_size_to_beat) {
    EXPECT_TRUE(exact_may_win(1000, 1000));
    EXPECT_TRUE(exact_may_win(1500, 1000));  // 1500 x 2 = 1000 x 3
    EXPECT_FALSE(exact_may_win(1501, 1000));
    // Sizes past 4 GiB: the products are 64-bit.
    EXPECT_TRUE(exact_may_win(std::uint64_t{6} << 30, std::uint64_t{4} << 30));
    EXPECT_FALSE(exact_may_win((std::uint64_t{6} << 30) + 1, std::uint64_t{4} << 30));
}

}  // namespace
