// The plain mapping on several threads: the range split, and results equal to one thread's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "core/quantiser/palette_remap.h"
#include "core/quantiser/palettization.h"
#include "core/parallel/parallel_for_range.h"
#include "tests/quantiser/quantiser_oracle.h"

namespace {

using range = std::pair<std::size_t, std::size_t>;

struct split_case {
    std::size_t n;
    unsigned hardware_threads;
    std::vector<range> expected;
};

TEST(quantiser_parallel_for_range, splits_into_one_contiguous_range_per_thread) {
    const split_case cases[] = {
        {0, 8, {}},  // an empty range returns at once, never dividing by zero
        {1, 8, {{0, 1}}},
        {5, 8, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
        {16, 4, {{0, 4}, {4, 8}, {8, 12}, {12, 16}}},
        {17, 4, {{0, 5}, {5, 10}, {10, 15}, {15, 17}}},
        {9, 4, {{0, 3}, {3, 6}, {6, 9}}},  // ceil(9 / 4) = 3 leaves the fourth thread no range
        {10, 0, {{0, 10}}},                 // unknown count: one thread
        {10, 1, {{0, 10}}},
    };
    for (const split_case& c : cases) {
        std::mutex lock;
        std::vector<range> seen;
        std::vector<std::thread::id> runners;
        parallel_for_range(c.n, [&](std::size_t first, std::size_t end) {
            std::lock_guard<std::mutex> guard(lock);
            seen.emplace_back(first, end);
            runners.push_back(std::this_thread::get_id());
        }, c.hardware_threads);
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, c.expected) << "n " << c.n << ", threads " << c.hardware_threads;
        // One hardware thread: the caller runs the range; otherwise it only waits.
        const bool on_caller = c.hardware_threads <= 1;
        for (std::thread::id id : runners) EXPECT_EQ(id == std::this_thread::get_id(), on_caller) << "n " << c.n;
    }
}

TEST(quantiser_remap, several_threads_map_like_one) {
    // 3,000 x 1,000 pixels: above the threshold at which the mapping is spread over threads.
    constexpr std::size_t pixels = 3000 * 1000;
    static_assert(pixels >= parallel_remap_min_pixels);
    constexpr std::size_t colours = 5000;
    std::mt19937 generator(1);
    std::vector<std::uint32_t> pixel_colours(pixels);
    for (auto& c : pixel_colours) c = generator() % colours;
    std::vector<std::uint8_t> nearest(colours);
    for (auto& e : nearest) e = static_cast<std::uint8_t>(generator());

    std::vector<std::uint8_t> threaded(pixels, 0xEE), single(pixels, 0xEE);
    remap_to_nearest_entries({pixel_colours, nearest, threaded});
    palettization_remap_range({pixel_colours, nearest, single}, 0, pixels);
    EXPECT_EQ(threaded, single);
}

TEST(quantiser_remap, large_image_maps_every_pixel_to_its_nearest_entry) {
    // End to end through palettization on the threaded path: 3,000 x 1,000 pixels of 400 colours
    // in blocks, 48 entries.
    constexpr std::uint32_t width = 3000, height = 1000;
    std::vector<unsigned char> rgba;
    rgba.reserve(std::size_t {width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t block = (x / 150) * 20 + y / 50;  // 20 x 20 blocks
            rgba.insert(rgba.end(), {static_cast<unsigned char>(block * 7), static_cast<unsigned char>(block / 3),
                                     static_cast<unsigned char>(255 - block / 2), 255});
        }
    std::vector<unsigned char> indices(std::size_t {width} * height);
    std::array<unsigned char, palette_buffer_bytes> buffer {};
    const palettization_result r = palettization(rgba, indices, buffer, width, height, 48, 0.0f);
    ASSERT_EQ(r.status, palettization_status::ok);
    ASSERT_EQ(r.palette_bytes, 48 * 4);
    const std::vector<rgba_colour> palette = quantiser_test::as_colours(buffer, 48);
    std::map<rgba_colour, unsigned> expected;
    const std::vector<rgba_colour> pixels = quantiser_test::as_colours(rgba, indices.size());
    for (std::size_t p = 0; p < pixels.size(); ++p) {
        auto [it, inserted] = expected.try_emplace(pixels[p], 0);
        if (inserted) it->second = quantiser_test::scan_nearest(palette, pixels[p]);
        ASSERT_EQ(indices[p], it->second) << "pixel " << p;
    }
}

}  // namespace
