// The unsharp mask that follows every resize.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "core/pixels/resize.h"
#include "core/pixels/sharpen.h"
#include "tests/pixels/test_images.h"

namespace {

using pixel_test::pixels;

// A bright dot on grey, worked out by hand from the 1 2 1 kernel with repeated edges and
// k = trunc(0.4 × 65536) = 26214. Centre: blur (400 + 2·600 + 400) >> 4 = 125, so
// 200 + (75k >> 16) = 229. Edge middles: blur (400 + 2·500 + 400) >> 4 = 112, so
// 100 + (−12k >> 16) = 100 − 5 (the shift rounds down). Corners: blur 1700 >> 4 = 106, 97.
TEST(apply_sharpen, a_dot_on_grey_gains_contrast_and_a_halo) {
    const std::vector<unsigned char> grey = {100, 100, 100, 100, 200, 100, 100, 100, 100};
    pixels rgb;
    for (unsigned char v : grey) rgb.insert(rgb.end(), {v, v, v});
    ASSERT_EQ(resize_detail::apply_sharpen(rgb, 3, 3, resize_sharpen_amount, 3), pixel_status::ok);
    const std::vector<unsigned char> expected = {97, 95, 97, 95, 229, 95, 97, 95, 97};
    for (std::size_t p = 0; p < expected.size(); ++p) {
        for (unsigned c = 0; c < 3; ++c) EXPECT_EQ(rgb[p * 3 + c], expected[p]) << "pixel " << p;
    }
}

// A translucent hole in an opaque area: its alpha is pushed below 0, so the pixel becomes
// fully transparent black (blur of alpha 3100 >> 4 = 193, 10 + (−183k >> 16) < 0).
TEST(apply_sharpen, an_alpha_pushed_below_zero_gives_a_transparent_pixel) {
    pixels image = pixel_test::constant_image(3, 3, 4, {50, 60, 70, 255});
    const std::vector<unsigned char> hole = {200, 10, 30, 10};
    std::copy(hole.begin(), hole.end(), image.begin() + 4 * 4);
    ASSERT_EQ(resize_detail::apply_sharpen(image, 3, 3, resize_sharpen_amount, 4), pixel_status::ok);
    EXPECT_EQ(std::vector<unsigned char>(image.begin() + 16, image.begin() + 20), std::vector<unsigned char>(4, 0));
}

TEST(apply_sharpen, refuses_what_it_cannot_do_and_leaves_the_pixels) {
    struct refusal {
        const char* name;
        unsigned width, height, channels;
        float amount;
        std::size_t buffer_bytes;
        pixel_status expected;
    };
    const std::vector<refusal> cases = {
        {"zero width", 0, 5, 4, 0.4f, 16, pixel_status::ok},
        {"zero height", 5, 0, 3, 0.4f, 16, pixel_status::ok},
        {"buffer one byte short", 4, 4, 4, 0.4f, 63, pixel_status::invalid_argument},
        {"any other channel count is RGB", 4, 4, 2, 0.4f, 47, pixel_status::invalid_argument},
        // 65536 × 65536 × 4 is 0 in 32-bit arithmetic.
        {"size that wraps in 32 bits", 65536, 65536, 4, 0.4f, 64, pixel_status::invalid_argument},
        {"amount not a number", 4, 4, 4, std::numeric_limits<float>::quiet_NaN(), 64, pixel_status::invalid_argument},
        {"amount too strong", 4, 4, 4, 1e9f, 64, pixel_status::invalid_argument},
    };
    for (const refusal& c : cases) {
        pixels image(c.buffer_bytes, 0x5A);
        const pixels before = image;
        EXPECT_EQ(resize_detail::apply_sharpen(image, c.width, c.height, c.amount, c.channels), c.expected) << c.name;
        EXPECT_EQ(image, before) << c.name;
    }
}

}  // namespace
