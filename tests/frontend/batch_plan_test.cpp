// How many rows each engine process gets.
#include <gtest/gtest.h>

#include <cstdint>

#include "frontend/batch_plan.h"

namespace {

using lumra::batch_size;

struct batch_case {
    std::uint64_t average;  // bytes per row, header row included
    std::uint32_t rows;
    int png_level;
    int jpeg_level;
    std::uint32_t expected;
};

TEST(frontend_batch_plan, bands_caps_and_small_lists) {
    const batch_case cases[] = {
        {100, 1000, 0, 0, 128},   {2047, 1000, 0, 0, 128},  {2048, 1000, 0, 0, 112}, {4096, 1000, 0, 0, 96},
        {8192, 1000, 0, 0, 80},   {16384, 1000, 0, 0, 64},  {24576, 1000, 0, 0, 18}, {32767, 1000, 0, 0, 18},
        {32768, 1000, 0, 0, 24},  {40960, 1000, 0, 0, 16},  {9999999, 1000, 0, 0, 16},
        // Effort caps.
        {100, 1000, 1, 0, 96},    {100, 1000, 0, 1, 96},    {100, 1000, 0, 2, 64},  {100, 1000, 2, 0, 64},
        {100, 1000, 3, 0, 16},    {30000, 1000, 3, 0, 16},  {100, 1000, 0, 3, 64},
        // Lists smaller than a batch: half the rows.
        {100, 3, 0, 0, 1},        {100, 4, 0, 0, 2},        {100, 41, 0, 0, 20},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(batch_size(c.average * c.rows, c.rows, c.png_level, c.jpeg_level), c.expected)
            << c.average << " " << c.rows << " " << c.png_level << " " << c.jpeg_level;
    }
}

TEST(frontend_batch_plan, forty_files_of_thirty_thousand_bytes) {
    // The average is taken over 41 rows: 29,268 bytes.
    EXPECT_EQ(batch_size(40 * 30000, 41, 0, 0), 18u);
    EXPECT_EQ(batch_size(40 * 30000, 41, 3, 0), 16u);
}

TEST(frontend_batch_plan, never_an_empty_batch) {
    EXPECT_EQ(batch_size(0, 1, 0, 0), 1u);
    EXPECT_EQ(batch_size(0, 0, 0, 0), 1u);
}

}  // namespace
