// The two lossy PNG modes end to end on one image: what the written file holds, read back by
// libpng, and what the pixel buffer shows afterwards (the preview picture is made from it).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <vector>

#include "core/png/lossy/palette_reduction.h"
#include "core/png/png_modes.h"
#include "core/png/lossy/residual_quantisation.h"
#include "tests/bdeflate/deflate_walker.h"
#include "tests/png_lossy/lossy_fixtures.h"
#include "tests/quantiser/quantiser_oracle.h"
#include "tests/support/png_check.h"

namespace {

using lossy_test::average_prediction;
using lossy_test::pixels;

png_check::rgba_image decoded(const std::vector<unsigned char>& file) {
    std::optional<png_check::rgba_image> image = png_check::decode_rgba8(file);
    EXPECT_TRUE(image.has_value());
    return image.value_or(png_check::rgba_image{});
}

// --- Mode 2 ---

image_context reduced_context(unsigned width, unsigned height, unsigned quality) {
    image_context ctx = lossy_test::rgba_context(width, height);
    ctx.mode = mode_residual_quantisation;
    ctx.quality = static_cast<std::uint8_t>(quality);
    ctx.quality_not_given = false;
    ctx.grey = false;
    ctx.single_alpha_value = false;
    return ctx;
}

// True when the two RGBA images show the same: alpha equal everywhere, colour wherever alpha
// is above 0 (the encoder may recolour fully transparent pixels).
bool same_visible(const pixels& a, const pixels& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); i += 4) {
        if (a[i + 3] != b[i + 3]) return false;
        if (a[i + 3] != 0 && !std::equal(&a[i], &a[i + 3], &b[i])) return false;
    }
    return true;
}

// Re-filtering the written image with the Average filter gives, for every channel the mode
// changed, a residual that is a multiple of the quality's step (2 for alpha); channels that
// were 0 or 255 come back as they were. A colour prediction that reads a fully transparent
// pixel is left out: the encoder may have recoloured that pixel.
TEST(png_lossy_mode2, every_changed_residual_is_a_multiple_of_the_quality_step) {
    struct quality_case {
        unsigned quality;
        int step;
    };
    const std::vector<quality_case> table = {
        {100, 2}, {96, 2}, {95, 3}, {91, 3}, {90, 4}, {86, 4}, {85, 5}, {81, 5}, {80, 6}, {76, 6}, {75, 7},
        {71, 7}, {70, 8}, {66, 8}, {65, 9}, {61, 9}, {60, 10}, {56, 10}, {55, 11}, {51, 11}, {50, 12},
        {46, 12}, {45, 13}, {1, 13},
    };
    const unsigned w = 37, h = 23;
    const pixels original = lossy_test::ramp_noise(w, h, 21, {255, 255, 0xC0, 77, 1});
    for (const quality_case& c : table) {
        pixels image = original;
        image_context ctx = reduced_context(w, h, c.quality);
        std::vector<unsigned char> file;
        ASSERT_EQ(encode_png_reduced(file, image.data(), &ctx), result_ok) << "quality " << c.quality;
        const pixels written = decoded(file).pixels;
        ASSERT_TRUE(same_visible(written, image)) << "quality " << c.quality << ": the buffer shows what was written";
        auto transparent = [&](unsigned x, unsigned y) { return written[(std::size_t{y} * w + x) * 4 + 3] == 0; };
        std::size_t changed = 0;
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
                for (unsigned ch = 0; ch < 4; ++ch) {
                    const std::size_t i = (std::size_t{y} * w + x) * 4 + ch;
                    const int before = original[i];
                    const int after = written[i];
                    if (before == 0 || before == 255) {
                        ASSERT_EQ(after, before) << "quality " << c.quality << " at " << x << "," << y;
                        continue;
                    }
                    if (after == before) continue;
                    ++changed;
                    if (ch != 3 && (transparent(x, y) || (x > 0 && transparent(x - 1, y)) ||
                                    (y > 0 && transparent(x, y - 1))))
                        continue;
                    const int residual = after - average_prediction(written, w, x, y, ch);
                    const int step = ch == 3 ? 2 : c.step;
                    ASSERT_EQ(residual % step, 0) << "quality " << c.quality << " at " << x << "," << y << " channel "
                                                  << ch << ": residual " << residual;
                }
        EXPECT_GT(changed, original.size() / 4) << "quality " << c.quality;
    }
}

// One alpha value among the non-opaque pixels: the transparent pixels carry a colour key, and
// the encoder must not recolour them, so the file keeps the key.
TEST(png_lossy_mode2, transparent_pixels_of_one_alpha_value_keep_their_key_in_the_file) {
    const unsigned w = 30, h = 20;
    pixels image = lossy_test::ramp_noise(w, h, 4, {255, 255, 255, 0});
    image_context ctx = reduced_context(w, h, 70);
    ctx.single_alpha_value = true;
    std::vector<unsigned char> file;
    ASSERT_EQ(encode_png_reduced(file, image.data(), &ctx), result_ok);
    const png_check::rgba_image written = decoded(file);
    ASSERT_EQ(written.pixels, image);
    std::optional<std::array<unsigned char, 3>> key;
    for (std::size_t i = 0; i < image.size(); i += 4) {
        if (image[i + 3] != 0) {
            EXPECT_EQ(image[i + 3], 255);
            continue;
        }
        const std::array<unsigned char, 3> colour{image[i], image[i + 1], image[i + 2]};
        if (!key) key = colour;
        EXPECT_EQ(colour, *key);
    }
    ASSERT_TRUE(key.has_value());
}

TEST(png_lossy_mode2, an_image_that_does_not_fit_its_context_fails_the_file) {
    pixels image(4 * 4, 100);
    image_context ctx = reduced_context(2, 2, 70);
    ctx.pixel_count = 5;
    std::vector<unsigned char> file;
    EXPECT_EQ(encode_png_reduced(file, image.data(), &ctx), result_failed);
    EXPECT_EQ(ctx.error, result_failed);
}

// --- Mode 3 ---

image_context palette_context(unsigned width, unsigned height) {
    image_context ctx = lossy_test::rgba_context(width, height);
    ctx.mode = mode_palette;
    ctx.quality = 80;
    ctx.quality_not_given = false;
    return ctx;
}

struct palette_file {
    std::vector<std::array<unsigned char, 4>> entries;  // PLTE with tRNS (255 past its end)
    std::vector<unsigned char> indices;
};

// PLTE, tRNS and the index bytes of an 8-bit palette file, read without our codec.
palette_file read_palette_file(const std::vector<unsigned char>& file) {
    palette_file out;
    const png_check::chunk_list chunks = png_check::list_chunks(file);
    const std::vector<png_check::chunk> ihdr = chunks.of_type("IHDR");
    EXPECT_EQ(ihdr.size(), 1u);
    if (ihdr.size() != 1) return out;
    EXPECT_EQ(ihdr[0].data[8], 8) << "bit depth";
    EXPECT_EQ(ihdr[0].data[9], 3) << "colour type";
    const std::vector<png_check::chunk> plte = chunks.of_type("PLTE");
    const std::vector<png_check::chunk> trns = chunks.of_type("tRNS");
    EXPECT_EQ(plte.size(), 1u);
    if (plte.size() != 1) return out;
    for (std::size_t k = 0; k * 3 + 2 < plte[0].data.size(); ++k) {
        const unsigned char a = !trns.empty() && k < trns[0].data.size() ? trns[0].data[k] : 255;
        out.entries.push_back({plte[0].data[3 * k], plte[0].data[3 * k + 1], plte[0].data[3 * k + 2], a});
    }
    std::optional<png_check::rgba_image> rgba = png_check::decode_rgba8(file);
    EXPECT_TRUE(rgba.has_value());
    if (!rgba) return out;
    // Which entry each pixel names: the one whose colour libpng gave it. Entries are distinct
    // colours (the quantiser takes each colour once), so the entry is unique.
    std::map<std::array<unsigned char, 4>, unsigned char> entry_of;
    for (std::size_t k = 0; k < out.entries.size(); ++k) entry_of.emplace(out.entries[k], static_cast<unsigned char>(k));
    for (std::size_t i = 0; i < rgba->pixels.size(); i += 4) {
        const std::array<unsigned char, 4> c{rgba->pixels[i], rgba->pixels[i + 1], rgba->pixels[i + 2],
                                             rgba->pixels[i + 3]};
        auto it = entry_of.find(c);
        EXPECT_NE(it, entry_of.end()) << "pixel " << i / 4 << " shows a colour that is not an entry";
        out.indices.push_back(it == entry_of.end() ? 0 : it->second);
    }
    return out;
}

// A photo-like image with translucent and transparent areas, more colours than a palette holds.
pixels photo_with_alpha(unsigned w, unsigned h) { return lossy_test::ramp_noise(w, h, 17, {255, 255, 255, 140, 0}); }

TEST(png_lossy_mode3, the_file_is_a_palette_image_whose_pixels_are_its_entries) {
    const unsigned w = 61, h = 47;
    pixels image = photo_with_alpha(w, h);
    image_context ctx = palette_context(w, h);
    ctx.max_palette_colours = 100;
    std::vector<unsigned char> file;
    ASSERT_EQ(encode_png_quantized(file, image.data(), &ctx), result_ok);
    ASSERT_TRUE(png_check::valid_png(file));
    const palette_file palette = read_palette_file(file);
    EXPECT_LE(palette.entries.size(), 100u);
    EXPECT_GE(palette.entries.size(), 2u);
    for (const auto& entry : palette.entries) {
        if (entry[3] == 0) {
            EXPECT_EQ(entry, (std::array<unsigned char, 4>{0, 0, 0, 0}));
        }
    }
    // The pipeline's pixels now show the written picture, transparent pixels included.
    EXPECT_EQ(decoded(file).pixels, image);
}

TEST(png_lossy_mode3, an_image_with_at_most_n_colours_comes_back_exact) {
    const unsigned w = 40, h = 30;
    pixels image;
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const unsigned k = (x / 4 + y / 5 * 10) % 48;  // 48 colours, one of them transparent
            const bool clear = k == 7;
            image.insert(image.end(), {static_cast<unsigned char>(k * 5), static_cast<unsigned char>(255 - k * 3),
                                       static_cast<unsigned char>(k * 7),
                                       static_cast<unsigned char>(clear ? 0 : 255 - k)});
            // Transparent pixels carry leftover colours of their own.
            if (clear) image[image.size() - 2] = static_cast<unsigned char>(x);
        }
    // Transparent pixels of different colours are one colour: their colour is not kept.
    pixels expected = image;
    for (std::size_t i = 0; i < expected.size(); i += 4)
        if (expected[i + 3] == 0) expected[i] = expected[i + 1] = expected[i + 2] = 0;
    image_context ctx = palette_context(w, h);
    ctx.max_palette_colours = 48;
    std::vector<unsigned char> file;
    ASSERT_EQ(encode_png_quantized(file, image.data(), &ctx), result_ok);
    EXPECT_EQ(decoded(file).pixels, expected);
    EXPECT_EQ(image, expected);
}

// A mostly flat animation is mapped without dithering: every pixel shows the entry nearest to
// its own colour. A still image of the same statistics is dithered, so some pixels do not.
TEST(png_lossy_mode3, flat_animations_are_mapped_without_dithering) {
    const unsigned w = 50, h = 40;
    const pixels original = lossy_test::ramp_noise(w, h, 9, {255});
    for (bool animated : {true, false}) {
        pixels image = original;
        image_context ctx = palette_context(w, h);
        ctx.max_palette_colours = 16;
        ctx.equal_percent = 96;
        ctx.animated = animated;
        std::vector<unsigned char> file;
        ASSERT_EQ(encode_png_quantized(file, image.data(), &ctx), result_ok);
        const palette_file palette = read_palette_file(file);
        std::vector<rgba_colour> entries;
        for (const auto& e : palette.entries) entries.push_back({e[0], e[1], e[2], e[3]});
        std::size_t nearest = 0;
        for (std::size_t p = 0; p < palette.indices.size(); ++p) {
            const rgba_colour c{original[4 * p], original[4 * p + 1], original[4 * p + 2], original[4 * p + 3]};
            nearest += palette.indices[p] == quantiser_test::scan_nearest(entries, c);
        }
        if (animated) {
            EXPECT_EQ(nearest, palette.indices.size());
        } else {
            EXPECT_LT(nearest, palette.indices.size());
        }
    }
}

// The stacked frames of an animation are read back by their caller, which compresses them
// itself: stored blocks only, whatever compressor the lossy choice installed.
TEST(png_lossy_mode3, store_only_writes_stored_blocks) {
    const unsigned w = 64, h = 64;
    pixels image = photo_with_alpha(w, h);
    image_context ctx = palette_context(w, h);
    ctx.png_level = 4;
    std::vector<unsigned char> file;
    palettize_and_encode(file, image, true, ctx);
    ASSERT_EQ(ctx.error, result_ok);
    std::vector<std::uint8_t> zlib;
    for (const png_check::chunk& idat : png_check::list_chunks(file).of_type("IDAT"))
        zlib.insert(zlib.end(), idat.data.begin(), idat.data.end());
    ASSERT_GT(zlib.size(), 6u);
    const std::vector<std::uint8_t> raw(zlib.begin() + 2, zlib.end() - 4);
    const std::optional<std::vector<bdeflate_test::block_info>> blocks = bdeflate_test::walk_blocks(raw);
    ASSERT_TRUE(blocks.has_value());
    for (const auto& block : *blocks) EXPECT_EQ(block.type, 0u);
}

// Only a background that covers more than half the image pulls near colours onto it, and "near" is
// channel by channel: a colour whose channel sum merely equals the background's is a different
// colour (taken for a near one, saturated colours would turn grey).
TEST(png_lossy_mode3, colours_near_a_dominant_background_are_snapped_to_it) {
    struct snap_case {
        const char* name;
        std::uint64_t background_percent;
        std::array<unsigned char, 3> background;
        std::array<unsigned char, 4> pixel;
        std::array<unsigned char, 4> expected;
    };
    const std::vector<snap_case> cases = {
        {"half the image is not dominant", 50, {10, 20, 30}, {11, 21, 31, 255}, {11, 21, 31, 255}},
        {"a near colour snaps, alpha stays", 51, {10, 20, 30}, {11, 21, 31, 90}, {10, 20, 30, 90}},
        {"nine apart in one channel snaps", 51, {10, 20, 30}, {19, 20, 30, 255}, {10, 20, 30, 255}},
        {"ten apart in all is kept", 51, {10, 20, 30}, {14, 17, 33, 255}, {14, 17, 33, 255}},
        {"an equal channel sum is not enough", 51, {10, 20, 30}, {30, 20, 19, 255}, {30, 20, 19, 255}},
        {"a red on grey keeps its colour", 90, {20, 20, 20}, {60, 0, 0, 255}, {60, 0, 0, 255}},
    };
    for (const snap_case& c : cases) {
        pixels image(c.pixel.begin(), c.pixel.end());
        image_context ctx = palette_context(1, 1);
        ctx.background_percent = c.background_percent;
        std::copy(c.background.begin(), c.background.end(), ctx.background_rgb);
        snap_to_background(image, ctx);
        EXPECT_EQ(image, pixels(c.expected.begin(), c.expected.end())) << c.name;
    }
}

// The palette size of mode 3 follows the colour count only when the image was resized.
TEST(png_lossy_mode3, palette_size_follows_colours_and_quality_after_a_resize) {
    struct size_case {
        const char* name;
        std::uint8_t mode;
        std::uint16_t resize_target;
        std::uint32_t colours;
        unsigned quality;
        std::uint16_t expected;
    };
    const std::vector<size_case> cases = {
        {"no resize keeps 256", mode_palette, 0, 20, 70, 256},
        {"another mode keeps its value", mode_residual_quantisation, 500, 20, 70, 256},
        {"100 colours at 80: 160", mode_palette, 500, 100, 80, 160},
        {"20 colours at 80: 128", mode_palette, 500, 20, 80, 128},
        {"20 colours at 70: 48", mode_palette, 500, 20, 70, 48},
        {"200 colours: 320 is above 256", mode_palette, 500, 200, 80, 256},
        {"30 colours give exactly 48, kept", mode_palette, 500, 30, 80, 48},
        {"150 colours at 95: 256", mode_palette, 500, 150, 95, 256},
        {"150 colours at 94: 240", mode_palette, 500, 150, 94, 240},
        {"few colours at 75: 88", mode_palette, 500, 10, 75, 88},
        {"few colours at 79: 88", mode_palette, 500, 10, 79, 88},
        {"few colours at 85: 168", mode_palette, 500, 10, 85, 168},
        {"few colours at 90: 208", mode_palette, 500, 10, 90, 208},
        {"few colours at 94: 208", mode_palette, 500, 10, 94, 208},
        {"few colours at 95: 256", mode_palette, 500, 10, 95, 256},
        {"no colours counted: 48 at 60", mode_palette, 500, 0, 60, 48},
        {"a count past 16 bits: 256", mode_palette, 500, 100000, 60, 256},
    };
    for (const size_case& c : cases) {
        image_context ctx = palette_context(10, 10);
        ctx.mode = c.mode;
        ctx.resize_target = c.resize_target;
        ctx.colour_count = c.colours;
        ctx.quality = static_cast<std::uint8_t>(c.quality);
        set_quantize_palette_size(&ctx);
        EXPECT_EQ(ctx.max_palette_colours, c.expected) << c.name;
    }
}

}  // namespace
