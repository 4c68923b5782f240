// The two-pass resampler with its sharpening.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "core/pixels/resize.h"
#include "tests/pixels/test_images.h"

namespace {

using pixel_test::pixels;

struct size_case {
    unsigned width, height, new_width, new_height;
};

// Shrinking by whole and odd factors, enlarging, mixed, and down to one pixel.
const std::vector<size_case> sizes = {
    {40, 30, 20, 15}, {41, 29, 13, 7}, {10, 10, 23, 17}, {30, 12, 50, 5}, {17, 33, 1, 1},
};

TEST(image_resize, a_constant_image_stays_constant) {
    const std::vector<std::vector<unsigned char>> colours = {
        {0, 0, 0},          {255, 255, 255},  {13, 200, 77},      // RGB
        {13, 200, 77, 255}, {250, 3, 128, 1}, {90, 91, 92, 254},  // RGBA, alpha above 0
    };
    for (const std::vector<unsigned char>& colour : colours) {
        for (const size_case& s : sizes) {
            const auto channels = static_cast<unsigned>(colour.size());
            pixels image = pixel_test::constant_image(std::max(s.width, s.new_width), std::max(s.height, s.new_height),
                                                      channels, colour);
            unsigned width = s.width;
            unsigned height = s.height;
            ASSERT_EQ(
                image_resize(image, width, height, s.new_width, s.new_height, channels == 3, resize_sharpen_amount),
                pixel_status::ok);
            ASSERT_EQ(width, s.new_width);
            ASSERT_EQ(height, s.new_height);
            const pixels expected = pixel_test::constant_image(width, height, channels, colour);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), image.begin()))
                << channels << " channels, " << s.width << "x" << s.height << " -> " << width << "x" << height;
        }
    }
}

TEST(image_resize, a_fully_transparent_image_comes_out_all_zeros) {
    for (const size_case& s : sizes) {
        pixels image = pixel_test::constant_image(std::max(s.width, s.new_width), std::max(s.height, s.new_height), 4,
                                                  {200, 100, 50, 0});
        unsigned width = s.width;
        unsigned height = s.height;
        ASSERT_EQ(image_resize(image, width, height, s.new_width, s.new_height, false, resize_sharpen_amount),
                  pixel_status::ok);
        const std::size_t bytes = std::size_t{width} * height * 4;
        EXPECT_EQ(pixels(image.begin(), image.begin() + bytes), pixels(bytes, 0)) << s.width << "x" << s.height;
    }
}

// Alpha-weighted resampling: red left in transparent pixels must not tint the green ones
// around them, through the resampler and the sharpener alike.
TEST(image_resize, transparent_pixels_lend_no_colour) {
    pixels image = pixel_test::noise_image(64, 48, 4, 99);
    for (std::size_t p = 0; p < image.size() / 4; ++p) {
        unsigned char* px = &image[p * 4];
        const bool visible = px[3] != 0;
        px[0] = visible ? 0 : 255;
        px[1] = visible ? 255 : 0;
        px[2] = 0;
    }
    unsigned width = 64;
    unsigned height = 48;
    ASSERT_EQ(image_resize(image, width, height, 25, 19, false, resize_sharpen_amount), pixel_status::ok);
    for (std::size_t p = 0; p < std::size_t{width} * height; ++p) {
        const unsigned char* px = &image[p * 4];
        if (px[3] == 0) {
            EXPECT_EQ(px[0] | px[1] | px[2], 0) << "pixel " << p;
        } else {
            EXPECT_EQ(px[0], 0) << "pixel " << p;
            EXPECT_EQ(px[2], 0) << "pixel " << p;
        }
    }
}

// A faint pixel among transparent ones: its share of the alpha sum is below one unit, so the
// output is transparent black, not its colour.
TEST(image_resize, an_alpha_sum_below_one_gives_transparent_black) {
    pixels image = pixel_test::constant_image(8, 1, 4, {0, 0, 0, 0});
    const pixels faint = {200, 100, 50, 1};
    std::copy(faint.begin(), faint.end(), image.begin() + 7 * 4);
    unsigned width = 8;
    unsigned height = 1;
    ASSERT_EQ(image_resize(image, width, height, 1, 1, false, 0.0f), pixel_status::ok);
    EXPECT_EQ(pixels(image.begin(), image.begin() + 4), pixels(4, 0));
}

TEST(resize_row_threads, output_does_not_depend_on_thread_count) {
    // At least 64 old and new rows, so that both passes of the resampler and of the sharpener
    // are split; uneven counts so that the last range is short.
    const std::vector<size_case> threaded_sizes = {{150, 200, 67, 130}, {90, 70, 201, 97}};
    for (unsigned channels : {3u, 4u}) {
        for (const size_case& s : threaded_sizes) {
            const pixels input =
                pixel_test::noise_image(std::max(s.width, s.new_width), std::max(s.height, s.new_height), channels, 5);
            pixels single = input;
            unsigned width = s.width;
            unsigned height = s.height;
            ASSERT_EQ(
                image_resize(single, width, height, s.new_width, s.new_height, channels == 3, resize_sharpen_amount, 1),
                pixel_status::ok);
            for (unsigned threads : {0u, 2u, 7u, 16u, 64u}) {
                pixels threaded = input;
                width = s.width;
                height = s.height;
                ASSERT_EQ(image_resize(threaded, width, height, s.new_width, s.new_height, channels == 3,
                                       resize_sharpen_amount, threads),
                          pixel_status::ok);
                EXPECT_EQ(threaded, single) << channels << " channels, " << threads << " threads";
            }
        }
    }
}

TEST(image_resize, refuses_what_it_cannot_do_and_leaves_pixels_and_size) {
    struct refusal {
        const char* name;
        size_case size;
        bool three_channels;
        std::size_t buffer_bytes;
        pixel_status expected;
    };
    const std::vector<refusal> cases = {
        {"zero new width", {10, 10, 0, 5}, true, 300, pixel_status::ok},
        {"zero old height", {10, 0, 5, 5}, false, 400, pixel_status::ok},
        {"buffer shorter than the image", {10, 10, 5, 5}, false, 399, pixel_status::invalid_argument},
        {"new image larger than the buffer", {10, 10, 11, 10}, true, 300, pixel_status::invalid_argument},
        // 65536 × 65536 × 4 is 0 in 32-bit arithmetic, where the buffer would seem to fit: refused.
        {"size that wraps in 32 bits", {65536, 65536, 16, 16}, false, 1024, pixel_status::invalid_argument},
#if !defined(__SANITIZE_ADDRESS__)  // AddressSanitizer ends the program on a failed new
        // A 2^22-wide enlargement of a 2^22-high column needs 256 TB of sums, more than the
        // address space: the allocation fails, and must fail only this call.
        {"work buffer that cannot be had",
         {1, 1u << 22, 1u << 22, 1},
         false,
         std::size_t{4} << 22,
         pixel_status::out_of_memory},
#endif
    };
    for (const refusal& c : cases) {
        pixels image(c.buffer_bytes, 0x5A);
        const pixels before = image;
        unsigned width = c.size.width;
        unsigned height = c.size.height;
        EXPECT_EQ(image_resize(image, width, height, c.size.new_width, c.size.new_height, c.three_channels,
                               resize_sharpen_amount),
                  c.expected)
            << c.name;
        EXPECT_EQ(width, c.size.width) << c.name;
        EXPECT_EQ(height, c.size.height) << c.name;
        EXPECT_EQ(image, before) << c.name;
    }
    unsigned width = 4;
    unsigned height = 4;
    EXPECT_EQ(image_resize(std::span<unsigned char>(), width, height, 2, 2, true, resize_sharpen_amount),
              pixel_status::ok);
    EXPECT_EQ(width, 4u);
}

}  // namespace
