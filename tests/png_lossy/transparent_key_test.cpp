// The colour key written into fully transparent pixels.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

#include "core/pixels/transparent_key.h"
#include "tests/png_lossy/lossy_fixtures.h"

namespace {

using lossy_test::pixels;
using rgb = std::array<unsigned char, 3>;

// One table row: a name for failure messages, a single image row of RGBA pixels, the grey flag for
// the context, and the RGB that every pixel with alpha 0 must hold afterwards.
struct key_case {
    const char* name;
    std::vector<std::array<unsigned char, 4>> image;  // one row
    bool grey;
    rgb expected;
};

// The cases trace the search order. When the first visible colour is taken, its red is raised: for
// {10, 20, 30}, 11 is taken and 12 is free. When red reaches 254 it returns to its start and green
// is raised, giving {252, 21, 30}. When red is already 254 and green runs out at 254, blue is
// raised instead.
TEST(png_lossy_transparent_key, takes_the_first_free_candidate_in_search_order) {
    const std::vector<key_case> cases = {
        {"the first visible colour, when no opaque pixel has it", {{9, 9, 9, 0}, {10, 20, 30, 128}, {1, 2, 3, 255}},
         false, {10, 20, 30}},
        {"red raised past the taken colours", {{10, 20, 30, 255}, {11, 20, 30, 255}, {0, 0, 0, 0}}, false,
         {12, 20, 30}},
        {"a red of 0 is not raised: green is", {{0, 20, 30, 255}, {0, 0, 0, 0}}, false, {0, 21, 30}},
        {"red exhausted at 254: back to its start, green raised",
         {{252, 20, 30, 255}, {253, 20, 30, 255}, {254, 20, 30, 255}, {0, 0, 0, 0}}, false, {252, 21, 30}},
        {"green exhausted: blue raised with green left at 254",
         {{254, 253, 30, 255}, {254, 254, 30, 255}, {0, 0, 0, 0}}, false, {254, 254, 31}},
        {"no visible pixel: black", {{5, 6, 7, 0}, {8, 9, 10, 0}}, false, {0, 0, 0}},
        {"a grey image: black, even when black is taken", {{0, 0, 0, 255}, {7, 7, 7, 0}}, true, {0, 0, 0}},
        {"a translucent pixel does not take its colour", {{40, 50, 60, 254}, {1, 1, 1, 0}}, false, {40, 50, 60}},
    };
    for (const key_case& c : cases) {
        pixels image;
        // Flattens the case's pixels into one byte buffer, four bytes per pixel, in row order.
        for (const auto& px : c.image) image.insert(image.end(), px.begin(), px.end());
        image_context ctx = lossy_test::rgba_context(static_cast<unsigned>(c.image.size()), 1);
        ctx.grey = c.grey;
        // The copy is needed because the key is written over transparent pixels, so the checks
        // below must read the alpha and colours of the input.
        const pixels before = image;
        ASSERT_EQ(pick_transparent_key_colour(image, ctx), pixel_status::ok) << c.name;
        for (std::size_t i = 0; i < c.image.size(); ++i) {
            const unsigned char* px = &image[4 * i];
            // A pixel that was fully transparent must carry the expected key, and any other pixel
            // must be unchanged in all four bytes.
            if (before[4 * i + 3] == 0) {
                EXPECT_EQ((rgb{px[0], px[1], px[2]}), c.expected) << c.name << ", pixel " << i;
            } else {
                EXPECT_TRUE(std::equal(px, px + 4, &before[4 * i])) << c.name << ", pixel " << i;
            }
            // Alpha stays as it was for every pixel, so the key changes colour only.
            EXPECT_EQ(px[3], before[4 * i + 3]) << c.name;
        }
    }
}

// Black taken and every channel search ruled out (all channels start at 0): a pseudo-random
// colour, the same on every run, that no opaque pixel has.
TEST(png_lossy_transparent_key, falls_back_to_a_fixed_sequence_of_random_colours) {
    // An opaque black pixel followed by a transparent black one: the only visible colour is black,
    // and it is already taken.
    pixels image = {0, 0, 0, 255, 0, 0, 0, 0};
    image_context ctx = lossy_test::rgba_context(2, 1);
    ctx.grey = false;
    ASSERT_EQ(pick_transparent_key_colour(image, ctx), pixel_status::ok);
    // The key is read from the second pixel, the transparent one.
    const rgb key{image[4], image[5], image[6]};
    EXPECT_NE(key, (rgb{0, 0, 0}));
    for (unsigned char v : key) EXPECT_LT(v, 255);

    // A fresh copy of the same input must come out byte for byte the same as the first run.
    pixels again = {0, 0, 0, 255, 0, 0, 0, 0};
    ASSERT_EQ(pick_transparent_key_colour(again, ctx), pixel_status::ok);
    EXPECT_EQ(again, image);
}

TEST(png_lossy_transparent_key, refuses_a_buffer_shorter_than_the_image) {
    // One byte short of the 12 bytes that three RGBA pixels need.
    pixels image(4 * 3 - 1, 0);
    image_context ctx = lossy_test::rgba_context(3, 1);
    const pixels before = image;
    EXPECT_EQ(pick_transparent_key_colour(image, ctx), pixel_status::invalid_argument);
    // A refused call leaves every byte of the buffer untouched.
    EXPECT_EQ(image, before);
}

}  // namespace
