// The colour quantiser end to end: what it selects, how it maps, and what it refuses.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "core/quantiser/palettization.h"
#include "tests/quantiser/quantiser_oracle.h"

namespace {

using quantiser_test::scan_nearest;
using quantiser_test::u8;

// Pixels are held in row order, four bytes each. pixels() widens width to size_t before
// multiplying, so large sizes do not wrap in 32 bits.
struct image {
    std::uint32_t width;
    std::uint32_t height;
    std::vector<unsigned char> rgba;

    // Reads pixel p as one colour from bytes 4p to 4p + 3.
    rgba_colour at(std::size_t p) const { return {rgba[4 * p], rgba[4 * p + 1], rgba[4 * p + 2], rgba[4 * p + 3]}; }
    std::size_t pixels() const { return std::size_t {width} * height; }
};

image make_image(std::uint32_t width, std::uint32_t height,
                 const std::function<rgba_colour(std::uint32_t x, std::uint32_t y)>& colour_at) {
    image img {width, height, {}};
    // Rows are the outer loop, so pixel p = y × width + x, which matches at().
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const rgba_colour c = colour_at(x, y);
            img.rgba.insert(img.rgba.end(), c.begin(), c.end());
        }
    return img;
}

// Smooth gradients with noise and translucent and transparent patches: many more colours than
// a palette holds.
image photo_like(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    // Draws are used in pixel order, so the same seed always builds the same image.
    std::mt19937 generator(seed);
    return make_image(width, height, [&](std::uint32_t x, std::uint32_t y) -> rgba_colour {
        const unsigned noise = generator() % 9;
        // The left eighth of the columns is fully transparent. Of the other columns, the top
        // eighth of rows is translucent with alpha 128 + x % 64, and the rest is opaque. At 96 ×
        // 80 that means x < 12 is transparent and y < 10 is translucent.
        const auto alpha = u8(x < width / 8 ? 0 : y < height / 8 ? 128 + x % 64 : 255);
        return {u8(x * 255 / width + noise), u8(y * 255 / height),
                u8((x + y) * 2 + noise), alpha};
    });
}

// Holds palettization's status and byte count, the index bytes, and the palette bytes read back as
// colours.
struct quantised {
    palettization_result result;
    std::vector<unsigned char> indices;
    std::vector<rgba_colour> palette;  // the entries palettization reported
};

quantised quantise(const image& img, std::uint16_t max_entries, float strength) {
    // Indices and palette bytes start as 0xEE, so any byte the quantiser fails to write shows up
    // as a wrong value.
    quantised q {{}, std::vector<unsigned char>(img.pixels(), 0xEE), {}};
    std::array<unsigned char, palette_buffer_bytes> buffer;
    buffer.fill(0xEE);
    q.result = palettization(img.rgba, q.indices, buffer, img.width, img.height, max_entries, strength);
    // Only palette_bytes / 4 entries are read, so filler past the reported palette is never
    // compared.
    q.palette = quantiser_test::as_colours(buffer, q.result.palette_bytes / 4);
    return q;
}

// The colour a pixel stands for: fully transparent pixels are all the first transparent one.
std::vector<rgba_colour> merged_colours(const image& img) {
    std::vector<rgba_colour> out;
    // Holds the colour of the first fully transparent pixel. Every later pixel with alpha 0 is
    // replaced by it, so {5, 6, 7, 0} followed by {8, 9, 10, 0} merges to {5, 6, 7, 0} twice.
    std::optional<rgba_colour> transparent;
    for (std::size_t p = 0; p < img.pixels(); ++p) {
        rgba_colour c = img.at(p);
        if (c[3] == 0) {
            if (!transparent) transparent = c;
            c = *transparent;
        }
        out.push_back(c);
    }
    return out;
}

// The count is taken after merging, so all fully transparent pixels count as one colour.
std::size_t distinct_colours(const image& img) {
    const std::vector<rgba_colour> merged = merged_colours(img);
    return std::set<rgba_colour>(merged.begin(), merged.end()).size();
}

struct exact_case {
    const char* name;
    image img;
    std::uint16_t max_entries;
    float strength;
};

// When the merged colour count fits in max_entries, every pixel must map back to its merged colour
// exactly, even with a nonzero strength. In the last case, 128 transparent pixels merge into one
// entry, and with the 128 distinct opaque pixels the palette has 129 entries.
TEST(quantiser_palettization, images_with_at_most_n_colours_come_back_exact) {
    const exact_case cases[] = {
        {"one colour", make_image(7, 5, [](auto, auto) { return rgba_colour {9, 8, 7, 255}; }), 256, 0.75f},
        {"ten colours",
         make_image(20, 9, [](auto x, auto y) { return rgba_colour {u8((x + y) % 10 * 20), 3, 4, 255}; }), 256, 0.0f},
        {"48 colours, N = 48, dithered",
         make_image(48, 6, [](auto x, auto) { return rgba_colour {u8(x * 5), 9, 0, u8(255 - x)}; }), 48, 0.75f},
        {"256 colours, N = 256, dithered",
         make_image(64, 64, [](auto x, auto y) { return rgba_colour {u8(x / 4 * 16), u8(y / 4 * 16), 77, 200}; }), 256,
         0.75f},
        {"transparent pixels of many RGB are one colour",
         make_image(16, 16, [](auto x, auto y) { return rgba_colour {u8(x), u8(y), 5, u8(x < 8 ? 0 : 255)}; }), 256,
         0.25f},
    };
    for (const exact_case& c : cases) {
        SCOPED_TRACE(c.name);
        const quantised q = quantise(c.img, c.max_entries, c.strength);
        ASSERT_EQ(q.result.status, palettization_status::ok);
        EXPECT_EQ(q.palette.size(), distinct_colours(c.img));
        const std::vector<rgba_colour> merged = merged_colours(c.img);
        for (std::size_t p = 0; p < c.img.pixels(); ++p) {
            // The range check comes first, so the next line never indexes past the palette.
            ASSERT_LT(q.indices[p], q.palette.size()) << "pixel " << p;
            ASSERT_EQ(q.palette[q.indices[p]], merged[p]) << "pixel " << p;
        }
    }
}

TEST(quantiser_palettization, one_colour_is_one_entry_and_every_index_zero) {
    const image img = make_image(5, 3, [](auto, auto) { return rgba_colour {1, 2, 3, 4}; });
    const quantised q = quantise(img, 256, 0.75f);
    ASSERT_EQ(q.result.status, palettization_status::ok);
    // Four bytes means one RGBA entry.
    EXPECT_EQ(q.result.palette_bytes, 4);
    EXPECT_EQ(q.palette, (std::vector<rgba_colour> {{1, 2, 3, 4}}));
    EXPECT_EQ(q.indices, std::vector<unsigned char>(img.pixels(), 0));
}

TEST(quantiser_palettization, transparent_entry_keeps_the_first_transparent_rgb_with_alpha_zero) {
    const image img = make_image(4, 1, [](auto x, auto) {
        // Pixels 1 to 3 are fully transparent with two different RGB values, and pixel 1's RGB
        // comes first.
        return std::array<rgba_colour, 4> {{{200, 1, 1, 255}, {10, 20, 30, 0}, {99, 98, 97, 0}, {10, 20, 30, 0}}}[x];
    });
    const quantised q = quantise(img, 256, 0.0f);
    ASSERT_EQ(q.result.status, palettization_status::ok);
    // Two entries: the opaque red, and one shared transparent entry.
    ASSERT_EQ(q.palette.size(), 2u);
    EXPECT_EQ(q.palette[q.indices[1]], (rgba_colour {10, 20, 30, 0}));
    EXPECT_EQ(q.indices[1], q.indices[2]);
    EXPECT_EQ(q.indices[2], q.indices[3]);
}

TEST(quantiser_palettization, plain_mapping_takes_each_pixels_nearest_entry_of_its_own_colours) {
    for (std::uint16_t n : {std::uint16_t {2}, std::uint16_t {48}, std::uint16_t {256}}) {
        SCOPED_TRACE(n);
        // The seed is n, so each size quantises a different image, and the image has more than 2n
        // colours so the palette must fill up.
        const image img = photo_like(96, 80, n);
        ASSERT_GT(distinct_colours(img), 2u * n);
        const quantised q = quantise(img, n, 0.0f);
        ASSERT_EQ(q.result.status, palettization_status::ok);
        ASSERT_EQ(q.palette.size(), n);
        // Entries are the image's own colours, never averaged, each once.
        const std::vector<rgba_colour> merged = merged_colours(img);
        const std::set<rgba_colour> own(merged.begin(), merged.end());
        // No entry appears twice, and each entry is one of the image's merged colours.
        EXPECT_EQ(std::set<rgba_colour>(q.palette.begin(), q.palette.end()).size(), q.palette.size());
        for (const rgba_colour& e : q.palette) EXPECT_TRUE(own.count(e));
        // With strength 0 there is no carried error, so each index must equal the full-scan
        // nearest entry of the pixel's merged colour.
        for (std::size_t p = 0; p < img.pixels(); ++p)
            ASSERT_EQ(q.indices[p], scan_nearest(q.palette, merged[p])) << "pixel " << p;
    }
}

TEST(quantiser_palettization, dominant_colours_enter_first_in_order_of_appearance) {
    // 100 x 100 pixels and N = 48: a colour needs more than 10000 x 4 / 48 = 833 pixels. X has
    // exactly 833 and comes first; Y (834) and Z (900) follow; the rest are colours of one pixel.
    constexpr rgba_colour x_colour {1, 1, 200, 255}, y_colour {2, 2, 200, 255}, z_colour {3, 3, 200, 255};
    const image img = make_image(100, 100, [&](std::uint32_t x, std::uint32_t y) -> rgba_colour {
        // Pixels are in raster order: 833 of X, then 834 of Y, then 900 of Z. Each remaining p
        // gives its own colour, because the pair (p % 256, p / 256) fixes p.
        const std::uint32_t p = y * 100 + x;
        if (p < 833) return x_colour;
        if (p < 833 + 834) return y_colour;
        if (p < 833 + 834 + 900) return z_colour;
        return {u8(p % 256), u8(p / 256), 7, 255};
    });
    const quantised q = quantise(img, 48, 0.0f);
    ASSERT_EQ(q.result.status, palettization_status::ok);
    ASSERT_GE(q.palette.size(), 3u);
    // Y and Z must fill entries 0 and 1. Where X ends up is not checked.
    EXPECT_EQ(q.palette[0], y_colour);
    EXPECT_EQ(q.palette[1], z_colour);
}

TEST(quantiser_palettization, without_a_dominant_colour_the_most_frequent_first_one_is_entry_zero) {
    // N = 4 puts the threshold at every pixel: nothing dominates. B and C tie on 30 pixels;
    // B appears first.
    constexpr rgba_colour a {50, 0, 0, 255}, b {0, 50, 0, 255}, c {0, 0, 50, 255};
    // A has 10 pixels, B has 30 and C has 30. At N = 4 the threshold is 70 × 4 / 4 = 70, the whole
    // image.
    const image img = make_image(70, 1, [&](std::uint32_t x, auto) { return x < 10 ? a : x < 40 ? b : c; });
    const quantised q = quantise(img, 4, 0.0f);
    ASSERT_EQ(q.result.status, palettization_status::ok);
    // Three distinct colours fit in four entries, so the palette holds exactly three.
    ASSERT_EQ(q.palette.size(), 3u);
    EXPECT_EQ(q.palette[0], b);
}

TEST(quantiser_palettization, palette_size_is_clamped_to_one_through_256) {
    // 40 × 40 pixels with more than 300 colours, so even the 256-entry clamp is filled.
    const image many = photo_like(40, 40, 3);
    ASSERT_GT(distinct_colours(many), 300u);
    struct clamp_case {
        std::uint16_t asked;
        std::size_t entries;
    };
    // N = 0 must not divide by zero in the first-stage threshold, nor N above 256 write past the
    // 1,024-byte palette and wrap entry numbers in the index bytes: both are clamped.
    for (const clamp_case c : {clamp_case {0, 1}, clamp_case {257, 256}, clamp_case {65535, 256}}) {
        SCOPED_TRACE(c.asked);
        const quantised q = quantise(many, c.asked, 0.75f);
        ASSERT_EQ(q.result.status, palettization_status::ok);
        EXPECT_EQ(q.palette.size(), c.entries);
        // Each index must be below the clamped entry count: 0 for N = 0, and at most 255 above
        // 256.
        for (unsigned char index : q.indices) ASSERT_LT(index, c.entries);
    }
}

TEST(quantiser_palettization, dithering_keeps_local_means_closer_than_plain_mapping) {
    // A smooth ramp through few entries: plain mapping bands, dithering mixes neighbouring
    // entries so that every 8 x 8 block averages near the original.
    const image img = make_image(128, 64, [](std::uint32_t x, std::uint32_t y) -> rgba_colour {
        // v runs 0 to 255 along the row, and y % 2 adds one on odd rows. Blue mirrors it as 255 −
        // v.
        const auto v = u8(x * 2 + y % 2);
        return {v, v, u8(255 - v), 255};
    });
    // For each 8 × 8 block and each of R, G and B, the absolute gap between the original mean and
    // the mapped mean is added up. At 128 × 64 that is 16 × 8 blocks × 3 channels.
    auto block_error = [&](const quantised& q) {
        double total = 0;
        for (std::uint32_t by = 0; by < img.height; by += 8)
            for (std::uint32_t bx = 0; bx < img.width; bx += 8)
                for (int ch = 0; ch < 3; ++ch) {
                    double original = 0, mapped = 0;
                    for (std::uint32_t y = by; y < by + 8; ++y)
                        for (std::uint32_t x = bx; x < bx + 8; ++x) {
                            const std::size_t p = std::size_t {y} * img.width + x;
                            original += img.at(p)[ch];
                            mapped += q.palette[q.indices[p]][ch];
                        }
                    total += std::abs(original - mapped) / 64;
                }
        return total;
    };
    const quantised plain = quantise(img, 12, 0.0f);
    const quantised dithered = quantise(img, 12, 0.75f);
    ASSERT_EQ(plain.result.status, palettization_status::ok);
    ASSERT_EQ(dithered.result.status, palettization_status::ok);
    EXPECT_EQ(plain.palette, dithered.palette);  // the strength changes the mapping only
    for (unsigned char index : dithered.indices) ASSERT_LT(index, dithered.palette.size());
    // Dithering must at least halve the block error of plain mapping on the same palette.
    EXPECT_LT(block_error(dithered), 0.5 * block_error(plain));
}

TEST(quantiser_palettization, rejects_empty_images_and_buffers_too_small) {
    // The buffers are 16 pixels and 16 indices, and each case narrows them with first() to the
    // sizes it names.
    std::vector<unsigned char> pixels(4 * 16, 255);
    std::vector<unsigned char> indices(16);
    std::array<unsigned char, palette_buffer_bytes> palette {};
    struct reject_case {
        const char* name;
        std::uint32_t width, height;
        std::size_t pixel_bytes, index_bytes;
    };
    const reject_case cases[] = {
        {"no columns", 0, 4, 64, 16},
        {"no rows", 4, 0, 64, 16},
        {"pixels short by one byte", 4, 4, 63, 16},
        {"indices short by one byte", 4, 4, 64, 15},
        // 65536 x 16384 x 4 bytes is 2^32, which wraps to 0 in 32-bit arithmetic, where it would
        // pass the size check with a buffer of 64 bytes.
        {"byte count of 2^32", 65536, 16384, 64, 16},
        {"2^32 pixels", 65536, 65536, 64, 16},
        {"largest sizes", 0xFFFFFFFF, 0xFFFFFFFF, 64, 16},
    };
    for (const reject_case& c : cases) {
        const palettization_result r =
            palettization(std::span(pixels).first(c.pixel_bytes), std::span(indices).first(c.index_bytes), palette,
                          c.width, c.height, 256, 0.0f);
        // Every case must be refused, with no palette bytes reported.
        EXPECT_EQ(r.status, palettization_status::invalid_argument) << c.name;
        EXPECT_EQ(r.palette_bytes, 0) << c.name;
    }
}

}  // namespace
