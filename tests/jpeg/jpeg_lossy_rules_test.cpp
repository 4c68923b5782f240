// The decisions of the lossy road that need no file: the decode scale for a resize target, the
// quality bounds, and the image statistics behind the chroma choice.
#include <gtest/gtest.h>

#include "core/jpg/jpeg_image_statistics.h"
#include "core/jpg/jpeg_lossy.h"
#include "tests/jpeg/jpeg_fixtures.h"

namespace {

image_context fresh_context() { return jpeg_test::context_for(jpeg_test::engine_flags(), 1000); }

struct scale_case {
    std::uint32_t width, height;
    std::uint16_t target;
    std::uint8_t scale;
    std::uint16_t target_after;
};

TEST(jpeg_lossy_rules, dct_scale_stays_above_the_target) {
    const scale_case cases[] = {
        {4000, 3000, 1000, 2, 1000},  // below 1500 and 2000, not below 750 or 1000
        {6000, 4000, 1000, 4, 1000},  // 1500 x 1000 at a quarter
        {8000, 6000, 500, 8, 500},    // 1000 x 750 at an eighth
        {2000, 1000, 1000, 1, 1000},  // not below half of either side: full-size decode
        {2001, 1000, 1000, 2, 1000},  // half of 2001 rounds up to 1001
        {2000, 1000, 3000, 1, 0},     // not below the longer side: no resize
        {2000, 1000, 2000, 1, 0},
        {2000, 1000, 20, 1, 0},       // below 24
        {20000, 9000, 4097, 1, 0},    // above 4096
        {20000, 9000, 4096, 4, 4096},
    };
    for (const scale_case& c : cases) {
        image_context ctx = fresh_context();
        ctx.width = c.width;
        ctx.height = c.height;
        ctx.resize_target = c.target;
        choose_dct_scale(ctx);
        EXPECT_EQ(ctx.dct_scale, c.scale) << c.width << "x" << c.height << " to " << c.target;
        EXPECT_EQ(ctx.resize_target, c.target_after) << c.width << "x" << c.height << " to " << c.target;
    }
}

TEST(jpeg_lossy_rules, quality_is_capped_and_floored_by_content) {
    struct {
        std::uint8_t quality;
        bool photo_like;
        std::uint8_t expected;
    } const cases[] = {
        {100, false, 99}, {100, true, 99}, {99, true, 99}, {75, false, 80},
        {75, true, 75},   {60, true, 70},  {1, false, 80}, {85, false, 85},
    };
    for (const auto& c : cases) {
        image_context ctx = fresh_context();
        ctx.quality = c.quality;
        ctx.photo_like = c.photo_like;
        clamp_jpeg_quality(ctx);
        EXPECT_EQ(ctx.quality, c.expected) << int {c.quality} << (c.photo_like ? " photo" : " graphic");
    }
}

struct statistics_case {
    const char* name;
    jpeg_test::bytes pixels;  // RGB
    bool grey;
    std::uint64_t equal_percent, differ_percent, edge_risk;
    bool photo_like;
};

TEST(jpeg_lossy_rules, statistics_count_neighbours_grey_and_blue_edges) {
    const statistics_case cases[] = {
        {"flat grey", {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, true, 75, 0, 0, false},
        {"grey ramp", {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}, true, 0, 75, 0, true},
        {"one coloured pixel last", {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6}, false, 50, 25, 0, false},
        // Saturated blue, then a red pixel (one risk) that is also darker than the blue (two).
        {"blue to dark red", {0, 0, 200, 100, 0, 0, 0, 0, 200, 0, 90, 0}, false, 0, 75, 4, true},
        // Blue that does not beat red plus green by the margin carries no risk.
        {"pale blue to red", {80, 80, 200, 200, 0, 0, 80, 80, 200, 200, 0, 0}, false, 0, 75, 0, true},
    };
    for (const statistics_case& c : cases) {
        image_context ctx = fresh_context();
        ctx.channels = 3;
        ctx.pixel_count = static_cast<std::uint32_t>(c.pixels.size() / 3);
        ctx.to_srgb = true;
        measure_jpeg_statistics(c.pixels, ctx);
        EXPECT_EQ(ctx.grey, c.grey) << c.name;
        EXPECT_EQ(ctx.to_srgb, !c.grey) << c.name;  // a grey picture has nothing to convert
        EXPECT_EQ(ctx.equal_percent, c.equal_percent) << c.name;
        EXPECT_EQ(ctx.differ_percent, c.differ_percent) << c.name;
        EXPECT_EQ(ctx.edge_risk_pixels, c.edge_risk) << c.name;
        EXPECT_EQ(ctx.photo_like, c.photo_like) << c.name;
    }
}

TEST(jpeg_lossy_rules, statistics_leave_a_short_buffer_alone) {
    image_context ctx = fresh_context();
    ctx.channels = 3;
    ctx.pixel_count = 100;
    jpeg_test::bytes pixels(3 * 99, 7);
    measure_jpeg_statistics(pixels, ctx);
    EXPECT_EQ(ctx.equal_percent, 0u);
    EXPECT_TRUE(ctx.grey);
}

}  // namespace
