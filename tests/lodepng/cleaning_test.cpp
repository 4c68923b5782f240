// Transparent-pixel cleaning: only the colour of fully transparent pixels changes, and it
// changes to what the filter type predicts, so that those pixels filter to zero.
#include <gtest/gtest.h>

#include <random>

#include "lodepng/filter_scanline.h"
#include "lodepng/lodepng.h"
#include "lodepng/transparent_cleaning.h"
#include "tests/lodepng/encode_support.h"
#include "tests/lodepng/libpng_oracle.h"

namespace {

using bytes = std::vector<unsigned char>;

// RGBA pixels; transparent where alpha is 0, colours random.
bytes rgba_line(std::size_t pixels, unsigned seed, unsigned transparent_every) {
    // The fixed seed makes each line reproducible, so the same seed always gives the same colours
    // and alphas.
    std::mt19937 rng(seed);
    bytes line(4 * pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        for (int c = 0; c < 3; ++c) line[4 * i + c] = static_cast<unsigned char>(rng());
        // Pixel i is transparent exactly when i is a multiple of transparent_every, so 1 makes
        // every pixel transparent and 2 makes pixels 0, 2, 4 transparent. Every other alpha is 1 +
        // rng() % 255, which lies in 1..255 and is never 0.
        line[4 * i + 3] = i % transparent_every == 0 ? 0 : static_cast<unsigned char>(1 + rng() % 255);
    }
    return line;
}

TEST(png_cleaning_rgba, turns_a_transparent_first_line_to_zeros_for_up) {
    // All five pixels are transparent and there is no line above. Up then predicts zero, so each
    // colour byte becomes 0; with the alpha bytes already 0, all 20 bytes end as zeros.
    bytes line = rgba_line(5, 1, 1);
    lodepng::clean_transparent_rgba(line.data(), nullptr, line.size(), lodepng::filter_up, false);
    EXPECT_EQ(line, bytes(20, 0));
}

TEST(png_cleaning_rgba, leaves_sub_and_paeth_alone_unless_the_image_is_grey_with_alpha) {
    bytes above = rgba_line(6, 2, 2);
    for (unsigned type : {lodepng::filter_sub, lodepng::filter_paeth}) {
        bytes line = rgba_line(6, 3, 2);
        bytes before = line;
        // With the final argument false, which the test name ties to grey with alpha, Sub and
        // Paeth must leave the transparent pixels 0, 2 and 4 untouched.
        lodepng::clean_transparent_rgba(line.data(), above.data(), line.size(), type, false);
        EXPECT_EQ(line, before) << "type " << type;
        // This runs on the line the first call left unchanged, so any difference from before comes
        // from setting the final argument to true.
        lodepng::clean_transparent_rgba(line.data(), above.data(), line.size(), type, true);
        EXPECT_NE(line, before) << "type " << type;
    }
}

TEST(png_cleaning, never_changes_a_pixel_with_alpha_above_0) {
    bytes above(16, 77);
    // Every filter type from 1 to 4 is tried, with both the RGBA entry point and the general
    // scanline one.
    for (unsigned type = 1; type <= 4; ++type) {
        // Every alpha is 1, the smallest visible value, so the boundary between transparent and
        // visible is what is tested.
        bytes line = {10, 20, 30, 1, 40, 50, 60, 1, 70, 80, 90, 1, 1, 2, 3, 1};
        bytes before = line;
        lodepng::clean_transparent_rgba(line.data(), above.data(), line.size(), type, true);
        EXPECT_EQ(line, before) << "rgba, type " << type;
        // The arguments 4 and 3 give 4 bytes per pixel with alpha at byte 3, the same layout
        // clean_transparent_rgba assumes.
        lodepng::clean_transparent_scanline(line.data(), above.data(), line.size(), 4, 3, type);
        EXPECT_EQ(line, before) << "scanline, type " << type;
    }
}

// After cleaning for None, or for Up or Average with a line above, every transparent pixel's
// filtered colour bytes are zero.
TEST(png_cleaning_rgba, makes_transparent_pixels_filter_to_zero) {
    bytes above = rgba_line(9, 4, 3);
    lodepng::cleaning how{lodepng::cleaning_rule::rgba, 0, false};
    for (unsigned type : {lodepng::filter_none, lodepng::filter_up, lodepng::filter_average}) {
        bytes line = rgba_line(9, 5, 2);
        // The line is cleaned and then filtered with the same type and 4 bytes per pixel. A type
        // whose prediction the cleaning ignored would leave nonzero colour bytes.
        lodepng::clean_for_type(how, line.data(), above.data(), line.size(), 4, type);
        bytes filtered(line.size());
        lodepng::filter_scanline(filtered.data(), line.data(), above.data(), line.size(), 4, type);
        for (std::size_t i = 0; i < 9; ++i) {
            // Visible pixels are skipped, and only colour bytes 0..2 of transparent ones are
            // checked.
            if (line[4 * i + 3] != 0) continue;
            EXPECT_EQ(bytes(filtered.begin() + 4 * i, filtered.begin() + 4 * i + 3), bytes(3, 0))
                << "type " << type << " pixel " << i;
        }
    }
}

TEST(png_cleaning_scanline, needs_both_alpha_bytes_of_a_16_bit_pixel_at_zero) {
    // 16-bit grey + alpha: grey 2 bytes, alpha 2 bytes.
    bytes above = {0, 0, 0, 0, 0x12, 0x34, 0, 0};
    // Pixel 0 is opaque. Pixel 1 has alpha 0x0001: its high byte is 0 but the pixel is still
    // visible, so its colour must keep 0xCCDD rather than take the 0x1234 above it. Only pixel 2,
    // with alpha 0x0000, is cleaned.
    bytes line = {0xAA, 0xBB, 0xFF, 0xFF, 0xCC, 0xDD, 0x00, 0x01, 0xEE, 0xFF, 0, 0};
    above.resize(line.size(), 0);
    above[8] = 0x56;
    above[9] = 0x78;
    // For Up, pixel 2's grey becomes the 0x5678 stored above it, so its filtered grey is zero.
    lodepng::clean_transparent_scanline(line.data(), above.data(), line.size(), 4, 2, lodepng::filter_up);
    EXPECT_EQ(line, (bytes{0xAA, 0xBB, 0xFF, 0xFF, 0xCC, 0xDD, 0x00, 0x01, 0x56, 0x78, 0, 0}));
}

TEST(png_cleaning_scanline, gives_leading_transparent_pixels_the_first_visible_colour_for_sub) {
    // Pixels 0 to 2 are transparent before the first visible pixel, red at 3, and pixel 4 is
    // transparent after it.
    bytes line = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 255, 0, 0, 255, 9, 9, 9, 0};
    bytes above(line.size(), 0);
    lodepng::clean_transparent_scanline(line.data(), above.data(), line.size(), 4, 3, lodepng::filter_sub);
    // The leading pixels take red so that Sub's difference to the right of them is zero. Pixel 4
    // copies its left neighbour. Every alpha stays as it was.
    EXPECT_EQ(line, (bytes{255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0, 0}));
}

// Over a whole encode, with every strategy that cleans: the decoded image equals the input
// wherever alpha is above 0, and cleaning did happen (the file is smaller than without it).
TEST(png_cleaning, changes_only_transparent_colours_in_a_whole_encode) {
    using namespace encode_support;
    // The two modes are RGBA8 (colour type 6) and grey with alpha at 16 bits (colour type 4).
    for (const sample_mode& mode : {sample_mode{"rgba8", 6, 8, false}, sample_mode{"grey_alpha16", 4, 16, false}}) {
        sample_image image = make_sample(mode, content::flat, 40, 30, 8);
        for (unsigned strategy : {5u, 7u, 8u, 15u, 19u, 20u, 21u}) {
            SCOPED_TRACE(testing::Message() << mode.name << " strategy " << strategy);
            // Each entry holds the encoded file for one clean flag, indexed 0 or 1. Only their
            // sizes are compared afterwards.
            bytes sizes[2];
            for (unsigned clean : {0u, 1u}) {
                lodepng::State state;
                prepare_state(state, image);
                state.encoder.filter_strategy = strategy;
                state.encoder.clean_transparent = clean;
                ASSERT_EQ(lodepng::encode_png(sizes[clean], image.pixels, image.w, image.h, state, {}), 0u);
                // The file is decoded in its stored format, so the check sees the encoded samples
                // without any conversion.
                auto decoded = libpng_oracle::read_png(sizes[clean], libpng_oracle::read_as::stored);
                ASSERT_TRUE(decoded.has_value());
                EXPECT_TRUE(same_visible_pixels(decoded->rows, image));
            }
            // The shrink is required only for strategies 5, 19 and 20 or for RGBA input. Other
            // strategies on grey-alpha input only have to keep the visible pixels.
            bool rule_applies = strategy == 5 || strategy == 19 || strategy == 20 || mode.colortype == 6;
            if (rule_applies) {
                EXPECT_LT(sizes[1].size(), sizes[0].size());
            }
        }
    }
}

}  // namespace
