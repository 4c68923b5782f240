// Error diffusion on hand-made palettes, where the carried error decides the entry.
#include <gtest/gtest.h>

#include <vector>

#include "core/quantiser/dither.h"

namespace {

rgba_colour grey(std::uint8_t v) { return {v, v, v, 255}; }

// One image row or more of grey pixels, each pixel its own colour number.
std::vector<unsigned char> dither_greys(const std::vector<std::uint8_t>& values, std::size_t width,
                                        const std::vector<rgba_colour>& palette, float strength) {
    std::vector<rgba_colour> colours;
    std::vector<std::uint32_t> pixel_colours;
    for (std::uint8_t v : values) {
        pixel_colours.push_back(static_cast<std::uint32_t>(colours.size()));
        colours.push_back(grey(v));
    }
    std::vector<unsigned char> indices(values.size(), 0xEE);
    dither_to_palette(colours, pixel_colours, indices, width, values.size() / width, palette, strength);
    return indices;
}

TEST(quantiser_dither, carried_error_is_applied_clamped_to_16) {
    // 52 takes entry 0 and carries 7/16 x 52 = 22.75 to 90. Applied whole, 90 would become 113
    // and take 118; clamped to 16 it becomes 106, entry 1.
    const std::vector<rgba_colour> palette = {grey(0), grey(106), grey(118)};
    EXPECT_EQ(dither_greys({52, 90}, 2, palette, 1.0f), (std::vector<unsigned char> {0, 1}));
}

TEST(quantiser_dither, an_entry_colour_keeps_its_entry_under_an_error_below_half_a_step) {
    // The second pixel is entry 1 (10) exactly; the first carries 7/16 of its error times the
    // strength to it. Within (-0.5, 0.5) it stays on entry 1; beyond, it moves one step.
    const std::vector<rgba_colour> palette = {grey(9), grey(10), grey(11)};
    struct error_case {
        std::uint8_t first;
        float strength;  // carried error: 7/16 x (first - its entry) x strength
        unsigned char expected;
    };
    const error_case cases[] = {
        {30, 0.05f, 1},  // +0.42
        {30, 0.08f, 2},  // +0.67
        {0, 0.1f, 1},    // -0.39
        {0, 0.2f, 0},    // -0.79
    };
    for (const error_case& c : cases)
        EXPECT_EQ(dither_greys({c.first, 10}, 2, palette, c.strength)[1], c.expected)
            << int(c.first) << " at strength " << c.strength;
}

TEST(quantiser_dither, odd_rows_run_right_to_left) {
    // Row 0 is exact and carries nothing. In row 1 the right pixel (30, entry 1 at 20) goes
    // first and hands 7/16 x 10 to the left one, 10, which then leaves the tie between 0 and 20
    // for 20. Left to right, 10 would go first and keep entry 0.
    const std::vector<rgba_colour> palette = {grey(0), grey(20)};
    EXPECT_EQ(dither_greys({0, 0, 10, 30}, 2, palette, 1.0f), (std::vector<unsigned char> {0, 0, 1, 1}));
}

TEST(quantiser_dither, error_beyond_the_row_ends_is_dropped) {
    // A single column: only the 5/16 below stays in the image. 120 takes 0 and hands 37.5
    // (applied as 16) down, 136 takes 255 and hands -37 (applied as -16) down, and so on.
    const std::vector<rgba_colour> palette = {grey(0), grey(255)};
    EXPECT_EQ(dither_greys({120, 120, 120, 120}, 1, palette, 1.0f), (std::vector<unsigned char> {0, 1, 0, 1}));
}

}  // namespace
