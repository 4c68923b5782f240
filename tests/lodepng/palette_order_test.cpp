// Palette orders through the encoder: every order mode, with every kind of settings, writes a
// permutation of the image's colours and a file that libpng decodes to the input; and the
// orders that the key sorts, the chains and the transparent-entry mode must give on small
// palettes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "lodepng/float_conversion.h"
#include "lodepng/lodepng.h"
#include "lodepng/weighted_chain.h"
#include "tests/lodepng/encode_support.h"
#include "tests/lodepng/palette_test_images.h"

namespace {

using encode_support::bytes;
using palette_test_images::raw_image;
using palette_test_images::rgba;

using colors = std::vector<std::uint32_t>;

// An image of w x h pixels showing `palette` in order of first appearance, then in blobs.
raw_image showing(const colors& palette, unsigned w, unsigned h, unsigned seed = 1) {
    // The first palette.size() pixels show the palette in order, so each colour appears and first
    // appearance follows the palette, provided w * h is at least the palette size. The palette
    // must not be empty, since the blob index is taken modulo its size.
    std::mt19937 rng(seed);
    colors values(std::size_t{w} * h);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // For 4 colours, w = 6 and i = 13: 13 / 3 = 4, then 13 / 6 = 2, halved to 1 and times 5 is
        // 5. The sum is 9 or 10 depending on the random bit, so modulo 4 the pixel gets entry 1 or
        // 2.
        std::size_t blob = (i / 3 + (i / w) / 2 * 5 + rng() % 2) % palette.size();
        values[i] = i < palette.size() ? palette[i] : palette[blob];
    }
    return palette_test_images::from_values(w, h, values);
}

colors random_palette(unsigned count, unsigned seed) {
    std::mt19937 rng(seed);
    colors palette;
    while (palette.size() < count) {
        // 255 fills three of the five slots, so most entries are opaque; 0 gives fully transparent
        // ones and the fifth slot any alpha.
        unsigned a = std::vector<unsigned>{0, 255, 255, 255, static_cast<unsigned>(rng() % 256u)}[rng() % 5];
        std::uint32_t c = rgba(rng() % 256u, rng() % 256u, rng() % 256u, a);
        // Repeats are rejected, so the result holds exactly `count` distinct colours and the loop
        // keeps drawing until it has them.
        if (std::find(palette.begin(), palette.end(), c) == palette.end()) palette.push_back(c);
    }
    return palette;
}

colors written_palette(const lodepng::State& state) {
    colors out;
    // Reads the palette the encoder chose, so this is only meaningful after an encode that was
    // given `state`.
    for (std::size_t i = 0; i < state.output_mode.palettesize; ++i) {
        out.push_back(palette_test_images::entry_value(state.output_mode, i));
    }
    return out;
}

lodepng::palette_order_settings settings(unsigned mode, unsigned yuv_off = 0, unsigned descending = 0,
                                         unsigned alpha_rule = 0, std::array<float, 4> w = {1, 1, 1, 1}) {
    // Brace-fills the settings from the three flags, the mode and then the four weights, in that
    // order.
    return {yuv_off, descending, alpha_rule, mode, w[0], w[1], w[2], w[3]};
}

TEST(png_palette_order, every_mode_writes_a_permutation_that_decodes_to_the_input) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<lodepng::palette_order_settings> variants = {
        settings(0, 0, 0, 0),
        settings(0, 1, 1, 2, {0.3f, 0.2f, 0.5f, 12}),
        settings(0, 0, 1, 3, {0, 0.9f, 1, 22.7f}),
        settings(0, 1, 0, 0, {1, 1, 1, 23}),
        settings(0, 0, 0, 2, {2, 1, 3, 24}),
        // Weights far out of range and NaN: the costs clamp, the order is still a permutation.
        settings(0, 0, 1, 0, {1e30f, -5, nan, 1e38f}),
    };
    struct image_case {
        unsigned colors, w, h;
    } images[] = {{4, 4, 3}, {17, 20, 20}, {120, 32, 24}, {256, 64, 64}};
    for (const image_case& ic : images) {
        // The colour count doubles as the seed, so each size gets a fixed palette.
        const colors palette = random_palette(ic.colors, ic.colors);
        const raw_image image = showing(palette, ic.w, ic.h);
        // The reference is libpng's own RGBA file decoded again, independent of lodepng's colour
        // choice.
        auto expected = palette_test_images::decode_rows(palette_test_images::encode_stored(image), false);
        ASSERT_TRUE(expected.has_value());
        for (unsigned mode = 1; mode <= 37; ++mode) {
            for (lodepng::palette_order_settings order : variants) {
                // Each variant's own mode is overwritten, so all six settings run under every mode
                // from 1 to 37.
                order.order_mode = mode;
                lodepng::State state;
                bytes file;
                ASSERT_EQ(palette_test_images::encode_auto(file, image, order, &state, 0), 0u) << mode;
                // Colour type 3 is palette. The image must be written indexed for its palette
                // order to be checked.
                ASSERT_EQ(state.output_mode.colortype, 3u);
                colors written = written_palette(state);
                auto decoded = palette_test_images::decode_rows(file, false);
                ASSERT_TRUE(decoded.has_value());
                if (mode == 36) {
                    // Recolours the transparent entry (and the transparent pixels) instead.
                    EXPECT_TRUE(palette_test_images::same_visible(*decoded, *expected, false)) << mode;
                    continue;
                }
                // Compares as multisets: every input colour is written once and nothing is added.
                EXPECT_TRUE(std::is_permutation(written.begin(), written.end(), palette.begin(), palette.end()))
                    << ic.colors << " colours, mode " << mode;
                EXPECT_TRUE(*decoded == *expected) << ic.colors << " colours, mode " << mode;
            }
        }
    }
}

TEST(png_palette_order, orders_are_the_same_on_every_run) {
    const colors palette = random_palette(200, 9);
    const raw_image image = showing(palette, 40, 40);
    for (unsigned mode : {3u, 5u, 8u, 14u, 30u}) {
        bytes first, second;
        // Includes a huge weight, so equal bytes show that the costs reached by clamping still
        // order the same way.
        auto order = settings(mode, 0, 1, 0, {0.3f, 1e20f, 0.5f, 24});
        ASSERT_EQ(palette_test_images::encode_auto(first, image, order), 0u);
        ASSERT_EQ(palette_test_images::encode_auto(second, image, order), 0u);
        EXPECT_TRUE(first == second) << mode;
    }
}

// The encoder's order of `palette` (shown in that order of first appearance) under `order`.
colors ordered(const colors& palette, lodepng::palette_order_settings order) {
    // A 6 x 4 image has 24 pixels, so palettes of up to 24 colours all appear in the given order.
    // A failed encode is only flagged, and whatever palette `state` holds is still returned.
    raw_image image = showing(palette, 6, 4);
    lodepng::State state;
    bytes file;
    EXPECT_EQ(palette_test_images::encode_auto(file, image, order, &state), 0u);
    return written_palette(state);
}

constexpr std::uint32_t opaque_red = rgba(255, 0, 0, 255), clear_black = rgba(0, 0, 0, 0);
constexpr std::uint32_t opaque_blue = rgba(0, 0, 255, 255), half_green = rgba(0, 255, 0, 128);

struct order_case {
    const char* name;
    colors palette;
    lodepng::palette_order_settings order;
    colors expected;
};

TEST(png_palette_order, gives_the_orders_of_the_key_sorts_and_chains) {
    const colors four = {opaque_red, clear_black, opaque_blue, half_green};
    const colors by_alpha = {rgba(9, 9, 9, 200), rgba(200, 0, 0, 50), rgba(0, 0, 0, 200), rgba(1, 1, 1, 50),
                             rgba(5, 5, 5, 255)};
    const std::uint32_t black = rgba(0, 0, 0, 255), white = rgba(255, 255, 255, 255), grey = rgba(128, 128, 128, 255);
    const order_case cases[] = {
        {"translucent first", four, settings(4), {clear_black, half_green, opaque_red, opaque_blue}},
        {"key sort by alpha then old index", by_alpha, settings(1, 1, 0, 3),
         {by_alpha[1], by_alpha[3], by_alpha[0], by_alpha[2], by_alpha[4]}},
        // Luma first: black, grey, white, whatever their order in the image.
        {"key sort by luma", {white, black, grey, rgba(20, 20, 20, 255)}, settings(1, 0, 0, 3),
         {black, rgba(20, 20, 20, 255), grey, white}},
        {"key sort by luma, descending", {white, black, grey, rgba(20, 20, 20, 255)}, settings(1, 0, 1, 3),
         {white, grey, rgba(20, 20, 20, 255), black}},
        // Opaque entries last, each group by luma.
        {"plain key sort", {white, half_green, black, clear_black}, settings(40), {clear_black, half_green, black, white}},
        // From entry 0 (red) to its nearest, the chain's translucent entries first.
        {"nearest chain", {opaque_red, rgba(250, 0, 0, 255), rgba(0, 0, 250, 255), rgba(240, 0, 0, 100)}, settings(2),
         {rgba(240, 0, 0, 100), opaque_red, rgba(250, 0, 0, 255), rgba(0, 0, 250, 255)}},
        // Starts at the smallest key (black) and walks to the nearest by the weights.
        {"weighted key chain", {white, black, rgba(0, 0, 200, 255), rgba(10, 10, 10, 255)}, settings(3, 0, 0, 3),
         {black, rgba(10, 10, 10, 255), rgba(0, 0, 200, 255), white}},
    };
    for (const order_case& c : cases) {
        EXPECT_EQ(ordered(c.palette, c.order), c.expected) << c.name;
    }
}

TEST(png_palette_order, keeps_a_palette_of_three_colours_whatever_the_mode) {
    const colors three = {opaque_blue, clear_black, opaque_red};
    for (unsigned mode = 1; mode <= 37; ++mode) {
        // Every mode with descending set must leave this palette in its first-appearance order.
        EXPECT_EQ(ordered(three, settings(mode, 0, 1, 0)), three) << mode;
    }
}

TEST(png_palette_order, puts_every_translucent_entry_before_every_opaque_one_in_the_nearest_chain) {
    const colors palette = random_palette(60, 3);
    colors order = ordered(palette, settings(2));
    // Alpha sits in the low byte, so a colour is opaque only when that byte is 255.
    auto opaque = [](std::uint32_t c) { return (c & 0xFF) == 255; };
    EXPECT_TRUE(std::is_partitioned(order.begin(), order.end(), [&](std::uint32_t c) { return !opaque(c); }));
}

// Mode 5 with only the alpha step weighed: from transparent white the transparent entry is
// nearest, from opaque white the opaque one.
TEST(png_palette_order, weighted_chain_starts_opaque_from_1638401_pixels) {
    lodepng::palette_order_settings order = settings(5, 0, 0, 0, {0, 0, 0, 1});
    for (std::uint32_t pixels : {1638400u, 1638401u}) {
        // Entry 0 is opaque black and entry 1 is transparent, so byte 3 after ordering is the
        // alpha of whichever entry comes first.
        unsigned char palette[] = {0, 0, 0, 255, 200, 0, 0, 0};
        lodepng::order_by_weighted_chain(palette, 2, pixels, order);
        EXPECT_EQ(palette[3], pixels < lodepng::weighted_chain_opaque_start_pixels ? 0 : 255) << pixels;
    }
}

TEST(png_palette_order, transparent_entry_takes_its_neighbour_colour_less_one) {
    struct recolour_case {
        const char* name;
        colors palette;
        std::uint32_t entry;  // the transparent entry's colour afterwards
    } cases[] = {
        {"last entry takes the previous", {rgba(10, 20, 30, 255), rgba(40, 0, 60, 255), rgba(70, 80, 90, 255), rgba(1, 2, 3, 0)},
         rgba(69, 79, 89, 0)},
        {"first takes the next, 0 stays 0", {rgba(7, 7, 7, 0), rgba(0, 5, 255, 255), rgba(70, 80, 90, 255), rgba(1, 2, 3, 9)},
         rgba(0, 4, 254, 0)},
    };
    for (const recolour_case& c : cases) {
        raw_image image = showing(c.palette, 6, 4);
        raw_image untouched = image;
        bytes from_const, from_mutable;
        lodepng::State state;
        ASSERT_EQ(palette_test_images::encode_auto(from_const, image, settings(36), &state), 0u) << c.name;
        // The encode from a const image must leave the input pixels untouched.
        EXPECT_TRUE(image.pixels == untouched.pixels) << c.name;
        colors expected = c.palette;
        // Every alpha-0 entry of the expected palette becomes the recoloured entry, and all other
        // entries keep their place.
        std::replace_if(expected.begin(), expected.end(), [](std::uint32_t v) { return (v & 0xFF) == 0; }, c.entry);
        EXPECT_EQ(written_palette(state), expected) << c.name;

        // The mutable encode must give the same bytes as the const one, and it rewrites each
        // transparent pixel to the entry's colour.
        ASSERT_EQ(palette_test_images::encode_auto_mutable(from_mutable, image, settings(36)), 0u) << c.name;
        EXPECT_TRUE(from_const == from_mutable) << c.name;
        colors values = palette_test_images::values_of(image), before = palette_test_images::values_of(untouched);
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(values[i], (before[i] & 0xFF) == 0 ? c.entry : before[i]) << c.name << " pixel " << i;
        }
    }
}

TEST(png_palette_order, clamps_float_weights_and_costs) {
    struct clamp_case {
        float value;
        std::uint32_t expected;
    } cases[] = {
        {0.0f, 0},          {0.99f, 0},          {22.7f, 22},        {-1.0f, 0},
        {-1e30f, 0},        {4294967040.0f, 4294967040u},             {4294967296.0f, UINT32_MAX},
        {1e30f, UINT32_MAX}, {std::numeric_limits<float>::infinity(), UINT32_MAX},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const clamp_case& c : cases) EXPECT_EQ(lodepng::truncate_to_u32(c.value), c.expected) << c.value;
}

}  // namespace
