// The target rule of "-resize=" and what it leaves in the image record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "core/records/default_flags.h"
#include "core/records/image_context.h"
#include "core/pixels/resize.h"
#include "tests/pixels/test_images.h"

namespace {

using pixel_test::pixels;

image_context context_for(unsigned width, unsigned height, unsigned channels, unsigned target, unsigned frames) {
    default_flags flags;
    default_flags_init(flags, 4);
    image_context ctx;
    image_context_init(ctx, flags, 1000);
    ctx.width = width;
    ctx.height = height;
    ctx.pixel_count = width * height;
    ctx.channels = static_cast<std::uint8_t>(channels);
    ctx.resize_target = static_cast<std::uint16_t>(target);
    ctx.frame_count = static_cast<std::uint16_t>(frames);
    return ctx;
}

TEST(resize_to_target, sizes_follow_the_target_rule) {
    struct rule_case {
        const char* name;
        unsigned width, height, frames, target;
        unsigned new_width, new_height, target_after;
    };
    const std::vector<rule_case> cases = {
        {"landscape", 2000, 1000, 0, 1000, 1000, 500, 1000},
        {"portrait", 1000, 2000, 0, 1000, 500, 1000, 1000},
        {"nearly square rounds the short side", 1001, 1000, 1, 1000, 1000, 999, 1000},
        {"square", 300, 300, 0, 100, 100, 100, 100},
        // Ten 100 × 80 frames stacked: each frame becomes 40 high, 50 wide.
        {"stack of wide frames, tall stack", 100, 800, 10, 40, 50, 400, 40},
        // Two 400 × 100 frames stacked (wider than tall): each frame 50 high, 200 wide.
        {"stack of wide frames, wide stack", 400, 200, 2, 50, 200, 100, 50},
        {"longer side equals the target", 800, 600, 0, 800, 800, 600, 0},
        {"longer side below the target", 500, 400, 0, 1000, 500, 400, 0},
        {"frames already as high as the target", 100, 400, 10, 40, 100, 400, 0},
        {"target below 24", 2000, 1000, 0, 23, 2000, 1000, 0},
        {"target above 4096", 9000, 100, 0, 4097, 9000, 100, 0},
        {"no target", 2000, 1000, 0, 0, 2000, 1000, 0},
        // The short side rounds to 0: the resampler declines, the target stays set.
        {"very thin image", 1, 2000, 0, 500, 1, 2000, 500},
    };
    for (const rule_case& c : cases) {
        image_context ctx = context_for(c.width, c.height, 3, c.target, c.frames);
        pixels image = pixel_test::noise_image(c.width, c.height, 3, 11);
        const pixels before = image;
        ASSERT_EQ(resize_to_target(image, ctx), pixel_status::ok) << c.name;
        EXPECT_EQ(ctx.width, c.new_width) << c.name;
        EXPECT_EQ(ctx.height, c.new_height) << c.name;
        EXPECT_EQ(ctx.pixel_count, c.new_width * c.new_height) << c.name;
        EXPECT_EQ(ctx.resize_target, c.target_after) << c.name;
        EXPECT_EQ(ctx.error, result_ok) << c.name;
        if (c.new_width == c.width) {
            EXPECT_EQ(image, before) << c.name;
        }
    }
}

// Faint pixels left by resampling and sharpening: those whose red differs from their green
// are cleared, the others kept. A constant image keeps its colour through both passes, so each
// row's colour is what comes out of them.
TEST(resize_to_target, clears_faint_pixels_whose_red_differs_from_green) {
    struct faint_case {
        std::vector<unsigned char> colour, expected;
    };
    const std::vector<faint_case> cases = {
        {{10, 20, 30, 3}, {0, 0, 0, 0}},
        {{10, 10, 30, 3}, {10, 10, 30, 3}},
        {{10, 20, 30, 5}, {0, 0, 0, 0}},
        {{10, 20, 30, 6}, {10, 20, 30, 6}},
    };
    for (const faint_case& c : cases) {
        for (auto [width, height, target] : std::vector<std::array<unsigned, 3>>{{200, 100, 50}, {1, 300, 100}}) {
            image_context ctx = context_for(width, height, 4, target, 0);
            pixels image = pixel_test::constant_image(width, height, 4, c.colour);
            ASSERT_EQ(resize_to_target(image, ctx), pixel_status::ok);
            // The 1 × 300 column rounds to a width of 0: not resized, but cleaned all the same.
            const pixels expected = pixel_test::constant_image(ctx.width, ctx.height, 4, c.expected);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.begin()))
                << int{c.colour[0]} << "," << int{c.colour[1]} << " alpha " << int{c.colour[3]} << " at " << width
                << "x" << height;
        }
    }
}

TEST(resize_to_target, a_failure_fails_the_file_and_leaves_the_image) {
    struct failure_case {
        const char* name;
        unsigned width, height, channels;
        std::size_t buffer_bytes;
    };
    const std::vector<failure_case> cases = {
        {"grey buffer", 200, 100, 1, 20000},
        {"buffer shorter than the image", 200, 100, 4, 79999},
        // The 32-bit product 65536 × 65536 × 4 is 0, where any buffer would seem to fit: refused.
        {"size that wraps in 32 bits", 65536, 65536, 4, 4096},
    };
    for (const failure_case& c : cases) {
        image_context ctx = context_for(c.width, c.height, c.channels, 50, 0);
        pixels image(c.buffer_bytes, 0x5A);
        const pixels before = image;
        EXPECT_EQ(resize_to_target(image, ctx), pixel_status::invalid_argument) << c.name;
        EXPECT_EQ(ctx.error, result_failed) << c.name;
        EXPECT_EQ(ctx.width, c.width) << c.name;
        EXPECT_EQ(ctx.height, c.height) << c.name;
        EXPECT_EQ(image, before) << c.name;
    }
}

}  // namespace
