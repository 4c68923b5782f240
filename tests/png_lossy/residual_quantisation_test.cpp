// Residual quantisation of lossy mode 2, on the pixel buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/png/lossy/residual_quantisation.h"
#include "tests/png_lossy/lossy_fixtures.h"

namespace {

using lossy_test::average_prediction;
using lossy_test::pixel_at;
using lossy_test::pixels;

TEST(png_lossy_residuals, a_single_pixel_rounds_each_channel_to_the_step) {
    // Quality 90: step 4, bias 2. The prediction is 0, so t is 103, 104 and 105.
    pixels image = {101, 102, 103, 255};
    image_context ctx = lossy_test::rgba_context(1, 1);
    ctx.quality = 90;
    ctx.quality_not_given = false;
    ASSERT_EQ(quantize_residuals(image, ctx), pixel_status::ok);
    EXPECT_EQ(image, (pixels{100, 104, 104, 255}));
}

TEST(png_lossy_residuals, without_a_quality_eighty_is_used_and_kept) {
    image_context ctx = lossy_test::rgba_context(1, 1);
    ctx.quality = 30;
    ctx.quality_not_given = true;
    pixels image = {101, 102, 103, 255};
    ASSERT_EQ(quantize_residuals(image, ctx), pixel_status::ok);
    EXPECT_EQ(ctx.quality, 80);
    // Quality 80: step 6, bias 3; t is 104, 105 and 106.
    EXPECT_EQ(image, (pixels{102, 102, 102, 255}));
}

// Black, white and full opacity are never touched, whatever the error around them.
TEST(png_lossy_residuals, channel_values_zero_and_255_are_kept) {
    const unsigned w = 40, h = 30;
    pixels image = lossy_test::ramp_noise(w, h, 5, {255, 200, 90});
    // Every third colour byte black or white (alpha has its own 255s and no 0, which would
    // make the pixel transparent and so predicted).
    for (std::size_t i = 0; i < image.size(); i += 3)
        if (i % 4 != 3) image[i] = (i / 3) % 2 ? 0 : 255;
    const pixels before = image;
    image_context ctx = lossy_test::rgba_context(w, h);
    ctx.quality = 40;
    ctx.quality_not_given = false;
    ctx.single_alpha_value = false;
    ASSERT_EQ(quantize_residuals(image, ctx), pixel_status::ok);
    for (std::size_t i = 0; i < image.size(); ++i) {
        if (before[i] == 0 || before[i] == 255) {
            ASSERT_EQ(image[i], before[i]) << "byte " << i;
        }
    }
}

// With several alpha values transparency is kept as alpha, and a fully transparent pixel takes
// the Average prediction, so its colour residuals are 0: in the first row half its left
// neighbour, in the first column half the pixel above.
TEST(png_lossy_residuals, transparent_pixels_take_the_average_prediction) {
    const unsigned w = 12, h = 9;
    pixels image = lossy_test::ramp_noise(w, h, 8, {0, 255, 255, 130});
    // A fully transparent first row, and one transparent pixel under a visible one in column 0.
    for (unsigned x = 0; x < w; ++x) image[4 * x + 3] = 0;
    image[4 * (2 * w) + 3] = 0;
    image[4 * w + 3] = 255;
    image_context ctx = lossy_test::rgba_context(w, h);
    ctx.quality = 60;
    ctx.quality_not_given = false;
    ctx.alpha_mode = 1;
    ctx.single_alpha_value = false;
    ASSERT_EQ(quantize_residuals(image, ctx), pixel_status::ok);
    for (unsigned x = 0; x < w; ++x) {
        const unsigned char* px = pixel_at(image, w, x, 0);
        EXPECT_EQ(px[0] | px[1] | px[2] | px[3], 0) << "first row, x " << x;
    }
    const unsigned char* under = pixel_at(image, w, 0, 2);
    const unsigned char* above = pixel_at(image, w, 0, 1);
    for (unsigned c = 0; c < 3; ++c) EXPECT_EQ(under[c], above[c] >> 1);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const unsigned char* px = pixel_at(image, w, x, y);
            if (px[3] != 0) continue;
            for (unsigned c = 0; c < 3; ++c)
                EXPECT_EQ(px[c], average_prediction(image, w, x, y, c)) << x << "," << y << " channel " << c;
        }
}

// Without alpha kept, transparent pixels are quantised like any other.
TEST(png_lossy_residuals, without_kept_transparency_transparent_pixels_are_not_predicted) {
    pixels image = {0, 0, 0, 0, 100, 100, 100, 0};
    image_context ctx = lossy_test::rgba_context(2, 1);
    ctx.quality = 100;
    ctx.quality_not_given = false;
    ctx.alpha_mode = 0;
    ctx.single_alpha_value = false;
    ASSERT_EQ(quantize_residuals(image, ctx), pixel_status::ok);
    // The prediction of the second pixel is 0 (left is 0 and there is no row above), t = 101.
    EXPECT_EQ(image, (pixels{0, 0, 0, 0, 100, 100, 100, 0}));
}

// One alpha value: the transparent pixels get a colour key that no opaque pixel has.
TEST(png_lossy_residuals, a_single_alpha_value_gets_a_colour_key) {
    const unsigned w = 16, h = 16;
    pixels image = lossy_test::ramp_noise(w, h, 3, {255, 255, 0});
    image_context ctx = lossy_test::rgba_context(w, h);
    ctx.quality = 70;
    ctx.quality_not_given = false;
    ctx.grey = false;
    ctx.single_alpha_value = true;
    ASSERT_EQ(quantize_residuals(image, ctx), pixel_status::ok);
    std::vector<unsigned> keys;
    std::vector<unsigned> opaque;
    for (std::size_t i = 0; i < image.size(); i += 4) {
        const unsigned colour = image[i] << 16 | image[i + 1] << 8 | image[i + 2];
        (image[i + 3] == 0 ? keys : opaque).push_back(colour);
    }
    ASSERT_FALSE(keys.empty());
    for (unsigned k : keys) EXPECT_EQ(k, keys.front());
    for (unsigned o : opaque) EXPECT_NE(o, keys.front());
}

// A flat area keeps its mean: the rounding error is carried on, not dropped.
TEST(png_lossy_residuals, error_diffusion_keeps_the_mean_of_a_flat_area) {
    const unsigned w = 64, h = 64;
    for (unsigned quality : {95u, 85u, 40u}) {
        pixels image(std::size_t{w} * h * 4, 255);
        for (std::size_t i = 0; i < image.size(); i += 4) image[i] = image[i + 1] = image[i + 2] = 101;
        image_context ctx = lossy_test::rgba_context(w, h);
        ctx.quality = static_cast<std::uint8_t>(quality);
        ctx.quality_not_given = false;
        ASSERT_EQ(quantize_residuals(image, ctx), pixel_status::ok);
        long sum = 0;
        for (std::size_t i = 0; i < image.size(); i += 4) sum += image[i];
        EXPECT_NEAR(static_cast<double>(sum) / (w * h), 101.0, 1.0) << "quality " << quality;
    }
}

TEST(png_lossy_residuals, refuses_a_buffer_shorter_than_the_image) {
    pixels image(4 * 6 - 1, 100);
    image_context ctx = lossy_test::rgba_context(3, 2);
    const pixels before = image;
    EXPECT_EQ(quantize_residuals(image, ctx), pixel_status::invalid_argument);
    EXPECT_EQ(image, before);
}

}  // namespace
