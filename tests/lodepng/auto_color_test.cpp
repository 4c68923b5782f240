// The automatic colour choice: which colour type, bit depth and transparency chunk the encoder
// writes for an image (read back from the file's IHDR and tRNS), and that libpng decodes every
// such file to exactly the pixels that went in, over random images built to sit on the edges of
// the choice (keys, transparent pixels that nearly collide with visible ones, 1 to 257 colours,
// grey, grey with alpha, 16-bit samples).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "lodepng/lodepng.h"
#include "tests/lodepng/encode_support.h"
#include "tests/lodepng/libpng_oracle.h"
#include "tests/lodepng/palette_test_images.h"

namespace {

using encode_support::bytes;
using palette_test_images::raw_image;
using palette_test_images::rgba;

struct file_mode {
    unsigned colortype;
    unsigned bitdepth;
    bytes trns;  // empty: no tRNS chunk
};

file_mode mode_of(const bytes& file) {
    bytes ihdr = encode_support::chunk_data(file, "IHDR");
    if (ihdr.size() != 13) return {99, 99, {}};
    return {ihdr[9], ihdr[8], encode_support::chunk_data(file, "tRNS")};
}

// An image of `w` x `h` RGBA 8-bit pixels cycling through `colors` in order.
raw_image cycling(unsigned w, unsigned h, const std::vector<std::uint32_t>& colors) {
    std::vector<std::uint32_t> pixels(std::size_t{w} * h);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = colors[i % colors.size()];
    return palette_test_images::from_values(w, h, pixels);
}

// `count` distinct opaque colours (none of them grey, none red).
std::vector<std::uint32_t> distinct_colors(unsigned count) {
    std::vector<std::uint32_t> colors;
    for (unsigned i = 0; i < count; ++i) colors.push_back(rgba(10 + i, 20 + 2 * i % 200, 200 - i % 150, 255));
    return colors;
}

raw_image with_pixel(raw_image image, std::size_t index, std::uint32_t color) {
    palette_test_images::set_pixel(image, index, color);
    return image;
}

// A 16-bit RGBA image of two colours, the low bytes equal to the high ones or not.
raw_image two_colour_rgba16(unsigned w, unsigned h, bool true_16_bit) {
    raw_image image{w, h, 6, 16, {}};
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        unsigned char v = i % 2 == 0 ? 0x40 : 0xC0;
        for (int c = 0; c < 3; ++c) {
            image.pixels.push_back(v);
            image.pixels.push_back(static_cast<unsigned char>(true_16_bit ? v + c + 1 : v));
        }
        image.pixels.push_back(0xFF);
        image.pixels.push_back(0xFF);
    }
    return image;
}

// A 16-bit grey image whose samples all differ.
raw_image grey16_ramp(unsigned w, unsigned h) {
    raw_image image{w, h, 0, 16, {}};
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        image.pixels.push_back(static_cast<unsigned char>(i));
        image.pixels.push_back(static_cast<unsigned char>(3 * i + 1));
    }
    return image;
}

// 64 grey levels; one pixel fully transparent or every pixel translucent.
raw_image grey_levels(bool translucent, bool one_transparent) {
    std::vector<std::uint32_t> colors;
    for (unsigned v = 0; v < 64; ++v) {
        unsigned g = 3 * v + 7;
        colors.push_back(rgba(g, g, g, translucent ? 100 + v : 255));
    }
    raw_image image = cycling(8, 8, colors);
    return one_transparent ? with_pixel(image, 5, rgba(0, 0, 0, 0)) : image;
}

struct choice_case {
    const char* name;
    raw_image image;
    file_mode expected;
};

const bytes no_trns;

std::vector<choice_case> choice_cases() {
    const std::uint32_t red = rgba(255, 0, 0, 255), clear_red = rgba(255, 0, 0, 0);
    return {
        // A key on at most 49 pixels becomes an alpha channel; 49 colours on 49 pixels are too
        // many for a palette (fewer than two pixels per colour).
        {"key on 7x7 becomes alpha", with_pixel(cycling(7, 7, distinct_colors(49)), 0, clear_red), {6, 8, no_trns}},
        {"key on 7x8 stays a key", with_pixel(cycling(7, 8, distinct_colors(56)), 0, clear_red),
         {2, 8, {0, 255, 0, 0, 0, 0}}},
        {"tiny key on 5x5 becomes alpha", with_pixel(cycling(5, 5, distinct_colors(25)), 3, clear_red), {6, 8, no_trns}},
        {"10 pixels in 5 colours are a 4-bit palette", cycling(5, 2, distinct_colors(5)), {3, 4, no_trns}},
        {"9 pixels in 2 colours are no palette", cycling(3, 3, distinct_colors(2)), {2, 8, no_trns}},
        {"4 grey levels on 10000 pixels are a 2-bit palette",
         cycling(100, 100, {rgba(0, 0, 0, 255), rgba(85, 85, 85, 255), rgba(170, 170, 170, 255), rgba(255, 255, 255, 255)}),
         {3, 2, no_trns}},
        {"3 grey levels on 9 pixels are 2-bit grey",
         cycling(3, 3, {rgba(0, 0, 0, 255), rgba(85, 85, 85, 255), rgba(170, 170, 170, 255)}), {0, 2, no_trns}},
        {"16 grey levels on 20 pixels are 4-bit grey",
         cycling(4, 5, [] {
             std::vector<std::uint32_t> c;
             for (unsigned v = 0; v < 16; ++v) c.push_back(rgba(17 * v, 17 * v, 17 * v, 255));
             return c;
         }()),
         {0, 4, no_trns}},
        {"256 colours on 512 pixels are an 8-bit palette", cycling(32, 16, distinct_colors(256)), {3, 8, no_trns}},
        {"257 colours are RGB", cycling(17, 17, distinct_colors(257)), {2, 8, no_trns}},
        {"truly 16-bit samples are never a palette", two_colour_rgba16(10, 10, true), {2, 16, no_trns}},
        {"16-bit samples with repeated bytes count as 8-bit", two_colour_rgba16(10, 10, false), {3, 1, no_trns}},
        {"16-bit grey", grey16_ramp(8, 8), {0, 16, no_trns}},
        {"opaque red before a transparent red needs alpha",
         with_pixel(with_pixel(cycling(8, 8, distinct_colors(64)), 0, red), 63, clear_red), {6, 8, no_trns}},
        {"transparent red before an opaque red needs alpha",
         with_pixel(with_pixel(cycling(8, 8, distinct_colors(64)), 0, clear_red), 63, red), {6, 8, no_trns}},
        {"two transparent colours need alpha",
         with_pixel(with_pixel(cycling(8, 8, distinct_colors(64)), 0, clear_red), 63, rgba(1, 2, 3, 0)), {6, 8, no_trns}},
        {"translucent grey is grey with alpha", grey_levels(true, false), {4, 8, no_trns}},
        {"transparent grey is a grey key", grey_levels(false, true), {0, 8, {0, 0}}},
    };
}

void PrintTo(const choice_case& c, std::ostream* os) { *os << c.name; }

class png_auto_color_choice : public testing::TestWithParam<choice_case> {};

TEST_P(png_auto_color_choice, writes_the_smallest_mode_that_keeps_every_pixel) {
    const choice_case& c = GetParam();
    bytes file;
    ASSERT_EQ(palette_test_images::encode_auto(file, c.image), 0u);
    file_mode got = mode_of(file);
    EXPECT_EQ(got.colortype, c.expected.colortype);
    EXPECT_EQ(got.bitdepth, c.expected.bitdepth);
    EXPECT_EQ(got.trns, c.expected.trns);
}

INSTANTIATE_TEST_SUITE_P(png_auto_color, png_auto_color_choice, testing::ValuesIn(choice_cases()),
                         [](const testing::TestParamInfo<choice_case>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

TEST(png_auto_color, keys_a_16_bit_image_with_its_16_bit_key) {
    raw_image image{8, 8, 2, 16, {}};
    for (std::size_t i = 0; i < 64; ++i) {
        for (int c = 0; c < 3; ++c) {
            image.pixels.push_back(static_cast<unsigned char>(i));
            image.pixels.push_back(static_cast<unsigned char>(i * 5 + c));
        }
    }
    image.key = std::array<unsigned, 3>{0x030F, 0x0310, 0x0311};  // pixel 3 is transparent
    bytes file;
    ASSERT_EQ(palette_test_images::encode_auto(file, image), 0u);
    file_mode got = mode_of(file);
    EXPECT_EQ(got.colortype, 2u);
    EXPECT_EQ(got.bitdepth, 16u);
    EXPECT_EQ(got.trns, (bytes{3, 15, 3, 16, 3, 17}));
}

TEST(png_auto_color, records_the_choice_in_the_output_mode) {
    raw_image image = cycling(5, 2, distinct_colors(5));
    lodepng::State state;
    bytes file;
    ASSERT_EQ(palette_test_images::encode_auto(file, image, {}, &state), 0u);
    EXPECT_EQ(state.output_mode.colortype, 3u);
    EXPECT_EQ(state.output_mode.bitdepth, 4u);
    ASSERT_EQ(state.output_mode.palettesize, 5u);
    // In order of first appearance.
    std::vector<std::uint32_t> colors = distinct_colors(5);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(palette_test_images::entry_value(state.output_mode, i), colors[i]) << i;
    }
}

// Random images made to sit on the edges of the choice.
enum class kind { rgba, keyed, near_key, grey, grey_alpha, rgba16 };

raw_image random_image(kind k, std::mt19937& rng) {
    std::uniform_int_distribution<unsigned> side(1, 40), byte(0, 255);
    // Grey images keep to the levels of 1, 2 or 4 bits now and then; small ones then, so that
    // no palette is chosen and the grey depth shows.
    const unsigned level_step = k == kind::grey ? std::vector<unsigned>{1, 17, 85, 255}[byte(rng) % 4] : 1;
    if (level_step > 1) side = std::uniform_int_distribution<unsigned>(1, 4);
    const unsigned w = side(rng), h = side(rng);
    // Half the images have about as many colours as pixels, so that no palette hides a wrong
    // key or depth.
    unsigned count = std::uniform_int_distribution<unsigned>(1, 257)(rng);
    if (byte(rng) % 2 == 0) count = std::min(257u, w * h);
    std::vector<std::uint32_t> colors;
    for (unsigned i = 0; i < count; ++i) {
        unsigned r = byte(rng) / level_step * level_step, g = byte(rng), b = byte(rng), a = 255;
        if (k == kind::grey || k == kind::grey_alpha) g = b = r;
        if (k == kind::rgba || k == kind::grey_alpha) a = std::vector<unsigned>{0, 255, byte(rng)}[byte(rng) % 3];
        colors.push_back(rgba(r, g, b, a));
    }
    // Every colour at least once (as far as the pixels go), the rest at random.
    std::vector<std::uint32_t> pixels(std::size_t{w} * h);
    std::uniform_int_distribution<std::size_t> anywhere(0, pixels.size() - 1);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = colors[i < count ? i : byte(rng) % count];
    std::shuffle(pixels.begin(), pixels.end(), rng);
    if (k == kind::keyed || k == kind::near_key) {
        // A few fully transparent pixels of one colour; near_key sets them beside (or on) the
        // colour of a visible pixel, so that a key would be wrong or only just right.
        std::uint32_t key = rgba(byte(rng), byte(rng), byte(rng), 0);
        if (k == kind::near_key) key = (pixels[anywhere(rng)] & 0xFFFFFF00u) + (byte(rng) % 3) * 256u - 256u;
        key &= 0xFFFFFF00u;
        for (unsigned n = byte(rng) % 5 + 1; n > 0; --n) pixels[anywhere(rng)] = key;
    }
    raw_image image = palette_test_images::from_values(w, h, pixels);
    if (k == kind::grey) return palette_test_images::as_grey(image, false);
    if (k == kind::grey_alpha && byte(rng) % 2 == 0) return palette_test_images::as_grey(image, true);
    if (k == kind::rgba16) return palette_test_images::widened(image, byte(rng) % 2 == 0);
    return image;
}

TEST(png_auto_color, libpng_decodes_every_choice_to_the_input) {
    std::mt19937 rng(2122);
    const kind kinds[] = {kind::rgba, kind::keyed, kind::near_key, kind::grey, kind::grey_alpha, kind::rgba16};
    for (int round = 0; round < 60; ++round) {
        for (kind k : kinds) {
            raw_image image = random_image(k, rng);
            bool wide = image.bitdepth == 16;
            auto expected = palette_test_images::decode_rows(palette_test_images::encode_stored(image), wide);
            ASSERT_TRUE(expected.has_value());
            for (unsigned clean : {0u, 1u}) {
                bytes file;
                ASSERT_EQ(palette_test_images::encode_auto(file, image, {}, nullptr, clean), 0u);
                auto decoded = palette_test_images::decode_rows(file, wide);
                ASSERT_TRUE(decoded.has_value());
                // Cleaning may recolour fully transparent pixels; without it every byte stays.
                EXPECT_TRUE(clean != 0 ? palette_test_images::same_visible(*decoded, *expected, wide)
                                       : *decoded == *expected)
                    << "round " << round << " kind " << static_cast<int>(k) << " clean " << clean << " "
                    << image.w << "x" << image.h << " mode " << image.colortype << "/" << image.bitdepth;
            }
        }
    }
}

}  // namespace
