// The lossless optimiser end to end: every output of a corpus at every effort level is a valid
// PNG that libpng decodes to the same visible pixels, the faults found in its routes stay
// mended, and its routes through the steps follow the image's statistics.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/png_lossless/lossless_support.h"
#include "tests/support/png_check.h"

namespace {

using namespace lossless_support;

constexpr std::uint8_t levels[] = {0, 1, 2, 3, 4, 0xFF};

std::string level_text(std::uint8_t level) { return level == 0xFF ? "no level" : "level " + std::to_string(level); }

bool ran(const run_result& r, lossless_step step) {
    for (lossless_step s : r.steps)
        if (s == step) return true;
    return false;
}

void expect_lossless(const test_image& image, const run_result& r) {
    ASSERT_EQ(r.error, 0);
    ASSERT_FALSE(r.file.empty());
    EXPECT_TRUE(png_check::valid_png(r.file));
    EXPECT_TRUE(png_check::same_visible_pixels(reference_file(image), r.file));
}

// A file alone gets the image threads, one among many in a folder gets one: both must give the
// same file.
void expect_alone_as_in_a_folder(const test_image& image, std::uint8_t level) {
    SCOPED_TRACE(image.name + ", " + level_text(level));
    const run_result folder = optimise(image, analysed_context(image, level, 1));
    const run_result alone = optimise(image, analysed_context(image, level, 4));
    ASSERT_EQ(folder.error, 0);
    ASSERT_EQ(alone.error, 0);
    EXPECT_EQ(folder.file.size(), alone.file.size());
    EXPECT_EQ(folder.file, alone.file);
    EXPECT_EQ(folder.ctx.target_colour_type, alone.ctx.target_colour_type);
    expect_lossless(image, alone);
}

std::vector<test_image> corpus() {
    return {
        noise(1, 1, 1),
        photo_like(1, 60, 2),
        photo_like(60, 1, 3),
        noise(48, 40, 4),
        photo_like(90, 70, 5),
        grey_opaque(64, 40, 6),
        grey_graded_alpha(50, 40),
        transparent_hole(40, 36, 7),
        palette_art(36, 20, 2, 0, false),
        palette_art(36, 20, 5, 0, true),
        palette_art(40, 24, 16, 0, false),
        palette_art(40, 24, 17, 0, false),
        palette_art(40, 24, 17, 3, true),
        palette_art(64, 40, 60, 12, true),
        palette_art(64, 48, 200, 30, false),
        // The small-image trial stops at 16,384 pixels.
        palette_art(128, 128, 40, 0, false),
        palette_art(128, 129, 40, 0, false),
    };
}

TEST(png_lossless_optimiser, keeps_every_visible_pixel_at_every_level) {
    for (const test_image& image : corpus())
        for (std::uint8_t level : levels)
            for (std::uint8_t threads : {1, 4}) {
                SCOPED_TRACE(image.name + ", " + level_text(level) + ", " + std::to_string(threads) + " threads");
                expect_lossless(image, optimise(image, analysed_context(image, level, threads)));
            }
}

TEST(png_lossless_optimiser, keeps_every_visible_pixel_around_the_palette_trial_size) {
    // The palette trial changes its order above 65,536 pixels.
    for (const test_image& image : {palette_art(256, 256, 50, 4, true), palette_art(257, 256, 50, 4, true)})
        for (std::uint8_t level : {0, 2, 4}) {
            SCOPED_TRACE(image.name + ", " + level_text(level));
            expect_lossless(image, optimise(image, analysed_context(image, level, 4)));
        }
}

// The grey race keeps graded alpha: forced to grey without alpha, a grey photograph with graded
// alpha would come out opaque.
TEST(png_lossless_optimiser, grey_race_keeps_graded_alpha) {
    const test_image image = grey_graded_alpha(120, 80);
    for (std::uint8_t level : levels) {
        SCOPED_TRACE(level_text(level));
        image_context ctx = analysed_context(image, level, 2);
        ctx.photo_like = true;  // the road's verdict for a busy image of this kind
        const run_result r = optimise(image, ctx);
        EXPECT_TRUE(ran(r, lossless_step::grey_race));
        expect_lossless(image, r);
    }
}

// The forced colour types trust the statistics; a context that calls a colour image grey (or
// opaque) must not make the optimiser drop colour or alpha.
TEST(png_lossless_optimiser, forced_colour_types_never_drop_what_the_pixels_hold) {
    const test_image colour = photo_like(40, 30, 9);
    const test_image translucent = palette_art(40, 30, 30, 10, true);
    for (std::uint8_t level : levels) {
        SCOPED_TRACE(level_text(level));
        image_context ctx = analysed_context(colour, level, 1);
        ctx.grey = true;
        expect_lossless(colour, optimise(colour, ctx));
        ctx.photo_like = true;
        expect_lossless(colour, optimise(colour, ctx));
        image_context ctx2 = analysed_context(translucent, level, 1);
        ctx2.non_opaque_percent = 0;
        ctx2.grey = true;
        expect_lossless(translucent, optimise(translucent, ctx2));
    }
}

// A grey image of 5 to 16 values with a key: the few-colour pair widens the packed samples
// to 8 bits and must widen the key with them, else transparent pixels show and others vanish.
TEST(png_lossless_optimiser, few_colour_pair_widens_a_grey_key) {
    test_image image {"grey key", 40, 30, {}};
    for (std::uint32_t i = 0; i < 40 * 30; ++i) {
        const bool hole = i % 7 == 0;
        const unsigned char v = hole ? 255 : static_cast<unsigned char>((i % 5) * 51);  // 0, 51, ..., 204
        const unsigned char alpha = hole ? 0 : 255;
        image.rgba.insert(image.rgba.end(), {v, v, v, alpha});
    }
    for (std::uint8_t level : {3, 4}) {
        const run_result r = optimise(image, analysed_context(image, level, 1));
        EXPECT_TRUE(ran(r, lossless_step::few_colour_pair)) << level_text(level);
        expect_lossless(image, r);
    }
}

TEST(png_lossless_optimiser, same_bytes_whatever_the_thread_count) {
    for (const test_image& image : {photo_like(80, 60, 11), palette_art(64, 48, 100, 8, true), noise(40, 40, 12)})
        for (std::uint8_t level : {0, 3, 0xFF}) {
            SCOPED_TRACE(image.name + ", " + level_text(level));
            const run_result two = optimise(image, analysed_context(image, level, 2));
            const run_result eight = optimise(image, analysed_context(image, level, 8));
            const run_result again = optimise(image, analysed_context(image, level, 8));
            ASSERT_EQ(two.error, 0);
            EXPECT_EQ(two.file, eight.file);
            EXPECT_EQ(eight.file, again.file);
        }
}

// A caller that has a file already hands the optimiser its size. A file that comes below it is
// the file the optimiser makes without it, byte for byte; where the final compression passes
// it, the run stops and says "not smaller": result 0 and no file, or where a trial file stands
// against the final one (the grey race's), that file, no smaller than the size, which the caller
// drops as it would drop the finished one.
TEST(png_lossless_optimiser, size_to_beat_keeps_a_smaller_file_and_stops_a_larger_one) {
    struct size_case {
        const char* name;
        test_image image;
        std::uint8_t level;
        bool trial_file_stands;
    };
    const size_case cases[] = {
        {"photograph, zopfli", photo_like(90, 70, 5), 0xFF, false},
        {"photograph at level 2, near-optimal bdeflate", photo_like(90, 70, 5), 2, false},
        {"noise, zopfli", noise(48, 40, 4), 0xFF, false},
        {"noise at level 0, bdeflate", noise(48, 40, 4), 0, false},
        {"grey photograph through the grey race, zopfli", grey_opaque(64, 40, 6), 0xFF, true},
        {"palette with busy rows and the last trial", palette_art(64, 48, 200, 30, false), 4, false},
        {"palette at level 1", palette_art(64, 40, 60, 12, true), 1, false},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + level_text(c.level));
        const image_context ctx = analysed_context(c.image, c.level, 2);
        const run_result plain = optimise(c.image, ctx);
        ASSERT_EQ(plain.error, 0);
        const std::uint64_t size = plain.file.size();
        for (const std::uint64_t above : {size + 1, 2 * size}) {
            const run_result r = optimise_to_beat(c.image, ctx, above);
            EXPECT_EQ(r.error, 0);
            EXPECT_EQ(r.file, plain.file) << "size to beat " << above;
        }
        const std::uint64_t below = size / 2;
        const run_result r = optimise_to_beat(c.image, ctx, below);
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.file.empty(), !c.trial_file_stands) << r.file.size() << " bytes";
        EXPECT_TRUE(r.file.empty() || r.file.size() >= below) << r.file.size() << " bytes";
    }
}

// An opaque truecolour image of palette size gives the same bytes alone and in a folder. The colour
// type read after the palette preparation is the chosen one, not the state's initial RGBA (an
// opaque image is not encoded there): else the parallel trials would choose their compressor for
// RGBA and never consult the palette tuning.
TEST(png_lossless_optimiser, opaque_palette_sized_truecolour_same_bytes_alone_and_in_a_folder) {
    // A compressor chosen for RGBA makes the first image 10% to 20% larger alone at every level.
    for (const test_image& image : {palette_art(300, 260, 74, 0, false), palette_art(64, 48, 200, 0, false)})
        for (std::uint8_t level : levels) expect_alone_as_in_a_folder(image, level);
}

// Grey images, opaque or fully transparent: one thread (a file among others) and several (a file
// alone) give the same file. Several threads run no other first trials (other palette orders and
// filter strategies) as sections, which would make a grey photograph 3% to 7% larger alone at every
// level, a transparent logo 9% larger.
TEST(png_lossless_optimiser, grey_same_bytes_alone_and_in_a_folder) {
    for (const test_image& image : {fully_transparent(16, 8), grey_shading(120, 90, 40, 3)})
        for (std::uint8_t level : levels) expect_alone_as_in_a_folder(image, level);
}

// A palette the tuning table knows skips the trials, and with them the choice of a trial
// compressor; with no level given the palette stage still prepares a translucent palette with a
// compressor installed, else the file would fail (missing compressor).
TEST(png_lossless_optimiser, tuned_palette_with_translucent_entries_and_no_level) {
    const test_image image = palette_art(40, 24, 20, 3, true);
    for (std::uint8_t level : levels)
        for (std::uint8_t threads : {1, 4}) {
            SCOPED_TRACE(level_text(level) + ", " + std::to_string(threads) + " threads");
            image_context ctx = analysed_context(image, level, threads);
            ASSERT_GT(ctx.alpha_pixels, 0u);
            // A fingerprint whose key (count x sum) is in the tuning table.
            ctx.palette_fingerprint_valid = true;
            ctx.palette_fingerprint_count = 16;
            ctx.palette_fingerprint_sum = 166080 / 16;
            expect_lossless(image, optimise(image, ctx));
        }
}

// The sections under ThreadSanitizer: several images at once, each with threads of its own.
TEST(png_lossless_sections, run_race_free) {
    const test_image images[] = {photo_like(64, 48, 13), palette_art(48, 40, 80, 6, true),
                                 grey_graded_alpha(48, 40)};
    for (const test_image& image : images) {
        image_context ctx = analysed_context(image, 4, 8);
        expect_lossless(image, optimise(image, ctx));
        ctx.photo_like = true;
        expect_lossless(image, optimise(image, ctx));
    }
}

}  // namespace
