// The operations on transparent and translucent pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "core/records/default_flags.h"
#include "core/records/image_context.h"
#include "core/pixels/pixel_ops.h"
#include "tests/pixels/test_images.h"

namespace {

using pixel_test::pixels;

// Builds a four-channel image record from default flags and then sets the size by hand;
// pixel_count is the unsigned product width × height, so 32768 × 32768 gives 2^30, which still
// fits, and only the later × 4 wraps.
image_context rgba_context(unsigned width, unsigned height) {
    default_flags flags;
    default_flags_init(flags, 4);
    image_context ctx;
    image_context_init(ctx, flags, 1000);
    ctx.width = width;
    ctx.height = height;
    ctx.pixel_count = width * height;
    // Set after init so that the refusal test can overwrite it with other channel counts.
    ctx.channels = 4;
    return ctx;
}

// Visible colours of the bleed cases; "clear" pixels carry a leftover colour that must go.
const std::vector<unsigned char> red = {255, 0, 0, 255};
// Any alpha above 0 counts as visible, as green's alpha of 1 shows in the bleed cases.
const std::vector<unsigned char> blue = {0, 0, 255, 200};
const std::vector<unsigned char> green = {0, 255, 0, 1};
// The leftover 9, 8, 7 differs from every visible colour, so a pixel that was not rewritten shows
// up in the comparison.
const std::vector<unsigned char> clear = {9, 8, 7, 0};

// Concatenates pixels in order; the case's width decides where one row ends and the next begins.
pixels row_of(std::vector<std::vector<unsigned char>> list) {
    pixels out;
    for (const auto& px : list) out.insert(out.end(), px.begin(), px.end());
    return out;
}

// A transparent pixel after bleeding takes a neighbour's colour but keeps alpha 0.
std::vector<unsigned char> cleared(const std::vector<unsigned char>& colour) {
    return {colour[0], colour[1], colour[2], 0};
}

// Traced on the second case: the first row has nothing visible and nothing above, so it becomes 0,
// 0, 0, 0; in the second row the left pixel takes green from its right and the right pixel, with
// nothing visible after it, takes the last visible one, green again.
TEST(bleed_transparent_rgb, transparent_pixels_take_a_visible_neighbours_colour) {
    const std::vector<unsigned char> black = {0, 0, 0, 0};
    struct bleed_case {
        const char* name;
        unsigned width, height;
        pixels input, expected;
    };
    const std::vector<bleed_case> cases = {
        {"nearest visible pixel to the right, then the last one", 5, 1, row_of({red, clear, clear, blue, clear}),
         row_of({red, cleared(blue), cleared(blue), blue, cleared(blue)})},
        {"an all-transparent first row becomes black", 3, 2, row_of({clear, clear, clear, clear, green, clear}),
         row_of({black, black, black, cleared(green), green, cleared(green)})},
        {"a row without visible pixels takes the leftmost visible pixel above", 3, 2,
         row_of({red, clear, blue, clear, clear, clear}),
         row_of({red, cleared(blue), blue, cleared(red), cleared(red), cleared(red)})},
        {"one pixel wide: the nearest visible pixel above, else black", 1, 6,
         row_of({clear, green, clear, clear, blue, clear}),
         row_of({black, green, cleared(green), cleared(green), blue, cleared(blue)})},
        {"zero width", 0, 3, {}, {}},
    };
    for (const bleed_case& c : cases) {
        // The operation works in place, so each case gets its own copy of the input.
        pixels image = c.input;
        ASSERT_EQ(bleed_transparent_rgb(image, rgba_context(c.width, c.height)), pixel_status::ok) << c.name;
        EXPECT_EQ(image, c.expected) << c.name;
    }
}

// Traced on the alpha-254 case: d is 99, so each channel is (0 × 99 + 255 × 1) / 100 = 2.55, which
// rounds to 3; every output alpha is 255.
TEST(flatten_alpha, translucent_pixels_are_blended_onto_the_background) {
    struct flatten_case {
        const char* name;
        std::vector<unsigned char> pixel, background, expected;
    };
    const std::vector<flatten_case> cases = {
        // d = floor(100 × 128 / 255) = 50: half of each channel.
        {"half covered on black", {200, 100, 50, 128}, {0, 0, 0}, {100, 50, 25, 255}},
        // 5 × 50 / 100 = 2.5 rounds away from zero.
        {"halves round up", {5, 1, 3, 128}, {0, 0, 0}, {3, 1, 2, 255}},
        {"background per channel", {200, 100, 50, 128}, {10, 20, 30}, {105, 60, 40, 255}},
        // d = 0: the background alone.
        {"alpha 1 shows the background", {200, 100, 50, 1}, {10, 20, 30}, {10, 20, 30, 255}},
        // d = 99.
        {"alpha 254 keeps a trace of the background", {0, 0, 0, 254}, {255, 255, 255}, {3, 3, 3, 255}},
        {"transparent becomes white, not the background", {200, 100, 50, 0}, {0, 0, 0}, {255, 255, 255, 255}},
        {"opaque stays", {200, 100, 50, 255}, {0, 0, 0}, {200, 100, 50, 255}},
    };
    for (const flatten_case& c : cases) {
        image_context ctx = rgba_context(1, 1);
        // Only the three colour bytes of the background are set; a fully transparent pixel ignores
        // them and turns white.
        std::copy(c.background.begin(), c.background.end(), ctx.background_rgb);
        pixels image = c.pixel;
        ASSERT_EQ(flatten_alpha(image, ctx), pixel_status::ok) << c.name;
        EXPECT_EQ(image, c.expected) << c.name;
    }
}

TEST(fill_transparent_rgb, only_fully_transparent_pixels_get_the_colour) {
    pixels image = row_of({{1, 2, 3, 0}, {1, 2, 3, 1}, {1, 2, 3, 255}});
    // The blue argument 316 comes out as 60, so it is reduced modulo 256 on the way to the byte;
    // the alpha-1 pixel keeps its colour.
    ASSERT_EQ(fill_transparent_rgb(image, 40, 50, 256 + 60, rgba_context(3, 1)), pixel_status::ok);
    EXPECT_EQ(image, row_of({{40, 50, 60, 0}, {1, 2, 3, 1}, {1, 2, 3, 255}}));
}

// Over a noisy image: which bytes each operation may change.
TEST(pixel_ops, change_only_the_pixels_they_name) {
    // may_change_colour is asked about the input alpha of each pixel; may_change_alpha says
    // whether alpha must end at 255 rather than stay as it was.
    struct op_case {
        const char* name;
        std::function<pixel_status(pixels&, const image_context&)> run;
        std::function<bool(unsigned char alpha)> may_change_colour;
        bool may_change_alpha;
    };
    const std::vector<op_case> cases = {
        {"fill", [](pixels& p, const image_context& c) { return fill_transparent_rgb(p, 1, 2, 3, c); },
         [](unsigned char a) { return a == 0; }, false},
        {"bleed", [](pixels& p, const image_context& c) { return bleed_transparent_rgb(p, c); },
         [](unsigned char a) { return a == 0; }, false},
        {"flatten", [](pixels& p, const image_context& c) { return flatten_alpha(p, c); },
         [](unsigned char a) { return a != 255; }, true},
    };
    const unsigned width = 37;
    const unsigned height = 23;
    // Odd sizes and seeded noise, so that transparent, opaque and translucent pixels all occur.
    const pixels input = pixel_test::noise_image(width, height, 4, 21);
    for (const op_case& c : cases) {
        pixels image = input;
        ASSERT_EQ(c.run(image, rgba_context(width, height)), pixel_status::ok) << c.name;
        for (std::size_t p = 0; p < std::size_t{width} * height; ++p) {
            const unsigned char a = input[p * 4 + 3];
            if (!c.may_change_colour(a)) {
                // Compares the three colour bytes only; alpha is checked on its own below.
                EXPECT_TRUE(std::equal(&input[p * 4], &input[p * 4 + 3], &image[p * 4])) << c.name << " pixel " << p;
            }
            // Flatten makes every pixel opaque; fill and bleed must leave each alpha as it was.
            EXPECT_EQ(image[p * 4 + 3], c.may_change_alpha ? 255 : a) << c.name << " pixel " << p;
        }
    }
}

TEST(pixel_ops, refuse_a_buffer_they_would_overrun) {
    struct overrun_case {
        const char* name;
        unsigned width, height, channels;
        std::size_t buffer_bytes;
    };
    const std::vector<overrun_case> cases = {
        // With 3 channels the alpha test reads no byte after the last pixel.
        {"three channels", 4, 4, 3, 48},
        {"buffer one pixel short", 4, 4, 4, 60},
        // 2^30 pixels of 4 bytes are 0 bytes in 32-bit arithmetic.
        {"size that wraps in 32 bits", 32768, 32768, 4, 64},
    };
    for (const overrun_case& c : cases) {
        image_context ctx = rgba_context(c.width, c.height);
        // Overrides the four channels set by rgba_context.
        ctx.channels = static_cast<std::uint8_t>(c.channels);
        // The 0x5A fill makes any write visible when compared with before.
        pixels image(c.buffer_bytes, 0x5A);
        const pixels before = image;
        EXPECT_EQ(fill_transparent_rgb(image, 0, 0, 0, ctx), pixel_status::invalid_argument) << c.name;
        // Bleed and flatten are tried only on the four-channel cases; with three channels only
        // fill is asked.
        if (c.channels == 4) {
            EXPECT_EQ(bleed_transparent_rgb(image, ctx), pixel_status::invalid_argument) << c.name;
            EXPECT_EQ(flatten_alpha(image, ctx), pixel_status::invalid_argument) << c.name;
        }
        // A refused call must leave every byte as it was, including for the 64-byte buffer whose
        // size only seems to fit after the 32-bit product wraps.
        EXPECT_EQ(image, before) << c.name;
    }
}

}  // namespace
