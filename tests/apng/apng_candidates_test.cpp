// Candidate construction: the PNG filters against an independent reversal, the prediction of
// transparent pixels, the per-row filter choice by distinct byte pairs, and the variant builder's
// change rectangle and blend-over rule (a translucent palette entry is never drawn with blend op
// over), and which variants each frame is tried on.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "core/apng/candidates.h"
#include "core/apng/save_apng.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// The PNG decoder's reversal of one filtered row, written out from the format's definition.
bytes unfilter(const bytes& filtered, const bytes& previous, std::uint32_t bpp, std::uint32_t type) {
    // The row is rebuilt left to right, so `a` is the already restored byte one pixel back, not
    // the filtered one. Bytes before the first pixel count as zero, and the sum wraps modulo 256
    // through the byte cast. Type 0 and any unknown type add nothing.
    bytes row(filtered.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = previous[i];
        const int c = i >= bpp ? previous[i - bpp] : 0;
        int pred = 0;
        switch (type) {
            case 1: pred = a; break;
            case 2: pred = b; break;
            // Both inputs are non-negative, so integer division floors: a = 5, b = 8 predicts 6.
            case 3: pred = (a + b) / 2; break;
            case 4: {
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                // Ties go to a, then to b. For example, a = 10, b = 20, c = 15 gives p = 15,
                // distances 5, 5 and 0, so c is taken.
                pred = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
                break;
            }
            default: break;
        }
        row[i] = static_cast<std::uint8_t>(filtered[i] + pred);
    }
    return row;
}

TEST(apng_filters, every_type_reverses_to_the_row) {
    // The fixed seed makes every run draw the same rows. Four pixel sizes times five types make
    // twenty cases, each checked with a previous row and without one.
    std::mt19937 rng(7);
    for (const std::uint32_t bpp : {1u, 2u, 3u, 4u}) {
        for (std::uint32_t type = 0; type < 5; ++type) {
            // 37 pixels per row, so that any pattern tied to a stride shows up in both aligned and
            // unaligned tails.
            bytes row(37 * bpp), previous(37 * bpp), out(37 * bpp);
            for (auto& v : row) v = static_cast<std::uint8_t>(rng());
            for (auto& v : previous) v = static_cast<std::uint8_t>(rng());
            apngopt::filter_row(out.data(), row.data(), previous.data(), row.size(), bpp, type);
            EXPECT_EQ(unfilter(out, previous, bpp, type), row) << "bpp " << bpp << " type " << type;
            // No previous row reads as a row of zeros.
            const bytes zeros(row.size(), 0);
            // A null previous row must filter exactly as the all-zero row the reversal is given.
            apngopt::filter_row(out.data(), row.data(), nullptr, row.size(), bpp, type);
            EXPECT_EQ(unfilter(out, zeros, bpp, type), row) << "bpp " << bpp << " type " << type << " first row";
        }
    }
}

// The row holds one opaque red pixel, then one fully transparent pixel. With Sub (type 1) and
// alpha at byte 3, the prediction copies the red pixel's colour into the transparent pixel. Its
// colour bytes then filter to 255 - 255, 0 - 0 and 0 - 0.
TEST(apng_filters, transparent_pixel_after_red_filters_to_zero_colour_with_sub) {
    bytes row = {255, 0, 0, 255, 0, 0, 0, 0};
    const bytes previous(8, 0);
    apngopt::predict_transparent_pixels(row.data(), previous.data(), row.size(), 4, 3, 1);
    EXPECT_EQ(row, (bytes{255, 0, 0, 255, 255, 0, 0, 0}));
    bytes out(8);
    apngopt::filter_row(out.data(), row.data(), previous.data(), row.size(), 4, 1);
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(out[5], 0);
    EXPECT_EQ(out[6], 0);
    EXPECT_EQ(row[7], 0) << "the pixel stays transparent";
}

TEST(apng_filters, predicted_transparent_pixels_filter_to_zero_colour_for_every_type) {
    // This covers grey with alpha (two bytes, alpha at index 1) and RGBA (four bytes, alpha at
    // index 3). Pixels 1, 4, 7 and so on are visible; all other pixels are all zero.
    std::mt19937 rng(3);
    for (const std::uint32_t bpp : {2u, 4u}) {
        const std::uint32_t alpha = bpp - 1;
        for (std::uint32_t type = 1; type < 5; ++type) {
            bytes row(20 * bpp), previous(20 * bpp), out(20 * bpp);
            for (auto& v : previous) v = static_cast<std::uint8_t>(rng());
            for (std::size_t p = 0; p < 20; ++p) {
                const bool transparent = p % 3 != 1;
                // Or-ing with 1 makes every byte of a visible pixel odd, so its alpha is never 0
                // and it is never taken as transparent.
                for (std::uint32_t j = 0; j < bpp; ++j) row[p * bpp + j] = transparent ? 0 : static_cast<std::uint8_t>(rng() | 1);
            }
            apngopt::predict_transparent_pixels(row.data(), previous.data(), row.size(), bpp, alpha, type);
            apngopt::filter_row(out.data(), row.data(), previous.data(), row.size(), bpp, type);
            for (std::size_t p = 0; p < 20; ++p) {
                if (p % 3 == 1) continue;
                // Prediction changes only the colour bytes; the pixel must stay transparent.
                EXPECT_EQ(row[p * bpp + alpha], 0);
                // Sub leaves a transparent first pixel as it is.
                if (p == 0 && type == 1) continue;
                for (std::uint32_t j = 0; j < bpp; ++j) {
                    if (j == alpha) continue;
                    EXPECT_EQ(out[p * bpp + j], 0) << "type " << type << " pixel " << p;
                }
            }
        }
    }
}

// Builds an output format for a w by h canvas. Row bytes are w * bpp, and the canvas size is
// widened to 64 bits before the multiply. The colour types are PNG's codes: 0 grey, 2 RGB, 3
// palette, 6 RGBA.
apngopt::apng_output_format format(std::uint8_t type, std::uint32_t bpp, std::uint32_t w, std::uint32_t h,
                                   bool transparent, std::uint32_t value) {
    apngopt::apng_output_format f;
    f.colour_type = type;
    f.bytes_per_pixel = bpp;
    f.row_bytes = w * bpp;
    f.canvas_size = std::uint64_t{f.row_bytes} * h;
    f.has_transparent = transparent;
    f.transparent_value = value;
    return f;
}

struct pair_choice_case {
    const char* name;
    bytes row;
    std::uint32_t bpp;
    std::uint8_t want_type;
};

TEST(apng_filters, per_row_choice_takes_the_fewest_distinct_pairs_and_the_lower_type_on_ties) {
    bytes ramp;
    for (int i = 0; i < 40; ++i) ramp.push_back(static_cast<std::uint8_t>(i * 3));
    const pair_choice_case cases[] = {
        // Every type that keeps a constant row constant has one distinct pair: type 0 is lowest.
        {"constant_row", bytes(24, 77), 1, 0},
        // Sub and, on the first row, Paeth give the same constant steps: Sub is lower.
        {"ramp", ramp, 1, 1},
        // A row of one byte has no pair at all.
        {"one_byte", bytes{200}, 1, 0},
    };
    for (const auto& c : cases) {
        apngopt::context ctx;
        const std::uint32_t w = static_cast<std::uint32_t>(c.row.size() / c.bpp);
        // As the assertions check, this call fills slots 0 and 1. Slot 0 gets the unfiltered row
        // and slot 1 the row filtered by the chosen type.
        apngopt::filter_rect(ctx, c.row.data(), {0, 0, w, 1}, c.bpp, c.row.size(), 0, 1);
        // Each filtered row starts with its filter type byte, so a row of n bytes becomes n + 1.
        ASSERT_EQ(ctx.slots[1].filtered.size(), c.row.size() + 1) << c.name;
        EXPECT_EQ(ctx.slots[1].filtered[0], c.want_type) << c.name;
        EXPECT_EQ(ctx.slots[0].filtered[0], 0) << c.name;
        EXPECT_EQ(ctx.slots[0].valid, 1u);
        EXPECT_EQ(ctx.slots[1].valid, 1u);
    }
}

TEST(apng_filters, mode_zero_rows_clear_transparent_pixels_and_match_on_many_threads) {
    constexpr std::uint32_t w = 9, h = 40;
    bytes image(std::size_t{w} * h * 4);
    std::mt19937 rng(11);
    // About a third of the bytes are zero, so many pixels have alpha 0.
    for (auto& v : image) v = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : rng());
    apngopt::context one, many;
    const apngopt::frame_rect rect{2, 3, 5, 30};
    // Here the same call fills slots 2 and 3. The one-thread and eight-thread results must be
    // byte-for-byte equal.
    apngopt::filter_rect(one, image.data(), rect, 4, std::size_t{w} * 4, 1, 1);
    apngopt::filter_rect(many, image.data(), rect, 4, std::size_t{w} * 4, 1, 8);
    EXPECT_EQ(one.slots[2].filtered, many.slots[2].filtered);
    EXPECT_EQ(one.slots[3].filtered, many.slots[3].filtered);
    const bytes& rows = one.slots[2].filtered;
    for (std::uint32_t r = 0; r < rect.height; ++r) {
        // Each output row is 5 pixels * 4 bytes + 1 type byte = 21 bytes, and the type must be 0.
        ASSERT_EQ(rows[r * (5 * 4 + 1)], 0);
        for (std::uint32_t x = 0; x < rect.width; ++x) {
            const std::uint8_t* src = &image[((rect.y + r) * w + rect.x + x) * 4];
            const std::uint8_t* got = &rows[r * 21 + 1 + x * 4];
            // A pixel whose alpha is 0 comes out as four zeros; any other pixel is copied
            // unchanged.
            for (int j = 0; j < 4; ++j) EXPECT_EQ(got[j], src[3] == 0 ? 0 : src[j]);
        }
    }
    // The slot records where the rectangle lies, here x = 2 and height 30.
    EXPECT_EQ(one.slots[2].x, 2u);
    EXPECT_EQ(one.slots[2].height, 30u);
}

// One variant of a frame on 4 x 4 canvases.
struct variant_run {
    // Keeps the context so a test can inspect its slots after the build.
    apngopt::context ctx;
    apngopt::variant_result result;
};

// Runs one variant on a fixed 4 by 4 frame. The scratch canvas is sized to the format, and the
// pair, clear flag and pending rectangle are passed straight to the variant.
variant_run run_variant(const apngopt::apng_output_format& f, const bytes& reference, const bytes& current,
                        std::uint32_t pair = 0, bool clear = false, apngopt::frame_rect pending = {}) {
    variant_run run;
    bytes scratch(f.canvas_size);
    apngopt::frame_inputs frame;
    frame.current = current.data();
    frame.pending = pending;
    frame.width = 4;
    frame.height = 4;
    frame.format = f;
    apngopt::canvas_variant v{pair, reference.data(), &scratch, clear};
    run.result = apngopt::build_variant_candidates(run.ctx, frame, v, 1);
    return run;
}

TEST(apng_variants, unchanged_frame_gives_a_transparent_one_pixel_rectangle) {
    const auto f = format(6, 4, 4, 4, true, 0);
    bytes canvas(64);
    // Or-ing with 3 keeps every alpha byte (index 4k + 3) non-zero, so no pixel is transparent.
    for (std::size_t i = 0; i < canvas.size(); ++i) canvas[i] = static_cast<std::uint8_t>(i | 3);
    const variant_run run = run_variant(f, canvas, canvas);
    EXPECT_EQ(run.result.change.x, 0u);
    EXPECT_EQ(run.result.change.y, 0u);
    EXPECT_EQ(run.result.change.width, 1u);
    EXPECT_EQ(run.result.change.height, 1u);
    ASSERT_TRUE(run.result.over_allowed);
    // With nothing changed, the rectangle shrinks to the first pixel. Slot 0 holds that pixel's
    // own bytes after a type 0 byte, and slot 2 holds it fully transparent.
    EXPECT_EQ(run.ctx.slots[0].filtered, (bytes{0, canvas[0], canvas[1], canvas[2], canvas[3]}));
    EXPECT_EQ(run.ctx.slots[2].filtered, (bytes{0, 0, 0, 0, 0}));
    EXPECT_EQ(run.ctx.slots[2].valid, 1u);
}

TEST(apng_variants, change_rectangle_bounds_the_changed_pixels) {
    const auto f = format(0, 1, 4, 4, true, 9);
    bytes reference(16, 1), current(16, 1);
    // The changed pixels are (2, 1) and (1, 3). Their bounding box spans x 1 to 2 and y 1 to 3, so
    // x = 1, y = 1, width 2, height 3.
    current[1 * 4 + 2] = 5;
    current[3 * 4 + 1] = 6;
    const variant_run run = run_variant(f, reference, current);
    EXPECT_EQ(run.result.change.x, 1u);
    EXPECT_EQ(run.result.change.y, 1u);
    EXPECT_EQ(run.result.change.width, 2u);
    EXPECT_EQ(run.result.change.height, 3u);
    ASSERT_TRUE(run.result.over_allowed);
    // The over candidate paints unchanged pixels with the key 9.
    const bytes& over = run.ctx.slots[2].filtered;
    // Three rows of a type byte and two pixels each. The changed pixels keep 5 and 6, and the four
    // unchanged ones read 9.
    EXPECT_EQ(over, (bytes{0, 9, 5, 0, 9, 9, 0, 6, 9}));
}

struct over_case {
    const char* name;
    apngopt::apng_output_format f;
    bytes reference, current;
    bytes trns;  // palette alphas
    bool want_over;
};

TEST(apng_variants, blend_over_only_when_every_changed_pixel_is_opaque) {
    bytes rgba_ref(64, 255), rgba_half(64, 255), rgba_opaque(64, 255);
    // Pixel 5 changes its red byte in both RGBA pictures, but only rgba_half also lowers its alpha
    // to 128.
    rgba_half[20] = 1;
    rgba_half[23] = 128;
    rgba_opaque[20] = 1;
    bytes pal_ref(16, 1), pal_to_2(16, 1), pal_to_0(16, 1), pal_to_3(16, 1);
    // Pixel 5 moves to index 2 (alpha 128), 0 (alpha 0) or 3 (alpha 0) in the palette below.
    pal_to_2[5] = 2;
    pal_to_0[5] = 0;
    pal_to_3[5] = 3;
    const bytes alphas = {0, 255, 128, 0};
    const over_case cases[] = {
        {"rgba_opaque_change", format(6, 4, 4, 4, true, 0), rgba_ref, rgba_opaque, {}, true},
        {"rgba_alpha_128_change", format(6, 4, 4, 4, true, 0), rgba_ref, rgba_half, {}, false},
        // No over: viewers would blend a translucent entry with the canvas.
        {"palette_translucent_entry", format(3, 1, 4, 4, true, 0), pal_ref, pal_to_2, alphas, false},
        {"palette_transparent_index", format(3, 1, 4, 4, true, 0), pal_ref, pal_to_0, alphas, false},
        // Another entry of alpha 0 is skipped by viewers too.
        {"palette_other_alpha_0_entry", format(3, 1, 4, 4, true, 0), pal_ref, pal_to_3, alphas, false},
        {"palette_without_transparent_entry", format(3, 1, 4, 4, false, 0), pal_ref, pal_to_3, {255, 255, 255, 255}, false},
    };
    for (const auto& c : cases) {
        variant_run run;
        bytes scratch(c.f.canvas_size);
        // The palette alphas go into the context before the build; the RGBA cases copy nothing.
        std::copy(c.trns.begin(), c.trns.end(), run.ctx.trns.begin());
        apngopt::frame_inputs frame;
        frame.current = c.current.data();
        frame.width = 4;
        frame.height = 4;
        frame.format = c.f;
        apngopt::canvas_variant v{0, c.reference.data(), &scratch, false};
        run.result = apngopt::build_variant_candidates(run.ctx, frame, v, 1);
        EXPECT_EQ(run.result.over_allowed, c.want_over) << c.name;
        // The over candidate in slot 2 is built only when over is allowed; the plain candidate in
        // slot 0 always is.
        EXPECT_EQ(run.ctx.slots[2].valid, c.want_over ? 1u : 0u) << c.name;
        EXPECT_EQ(run.ctx.slots[0].valid, 1u) << c.name;
    }
}

TEST(apng_variants, background_variant_compares_against_the_cleared_rectangle) {
    // Key RGB output: the previous frame's rectangle goes back to the key 10, 20, 30.
    const auto f = format(2, 3, 4, 4, true, 10 + 20 * 256 + 30 * 65536);
    bytes previous(48, 200);
    bytes current = previous;
    for (int i = 0; i < 16; ++i) {
        // This paints the top-left 2 by 2 pixels with the key, which is exactly what clearing the
        // pending rectangle {0, 0, 2, 2} leaves there.
        if (i % 4 < 2 && i / 4 < 2) {
            current[i * 3] = 10;
            current[i * 3 + 1] = 20;
            current[i * 3 + 2] = 30;
        }
    }
    const variant_run run = run_variant(f, previous, current, 2, true, {0, 0, 2, 2});
    // Against the cleared picture nothing changed.
    EXPECT_EQ(run.result.change.width, 1u);
    EXPECT_EQ(run.result.change.height, 1u);
    // Pair 2 fills slots 4 and 5, just as pairs 0 and 1 fill slots 0 to 3 above.
    EXPECT_EQ(run.ctx.slots[4].valid, 1u);
    EXPECT_EQ(run.ctx.slots[5].valid, 1u);
}

TEST(apng_variants, frames_are_tried_on_the_pictures_their_position_allows) {
    struct row {
        std::uint32_t k;
        bool transparent;
        std::vector<std::uint32_t> pairs;
    };
    // The expected pairs per frame index k and transparency. Pair 2 is added only for transparent
    // output, and pair 4 only from k = 3. The k = 50 row checks that later frames keep the same
    // set.
    const row rows[] = {
        {2, false, {0}},
        {2, true, {0, 2}},
        {3, false, {0, 4}},
        {3, true, {0, 2, 4}},
        {50, true, {0, 2, 4}},
    };
    for (const auto& r : rows) {
        const apngopt::variant_pairs v = apngopt::frame_variant_pairs(r.k, r.transparent);
        ASSERT_EQ(v.count, r.pairs.size()) << r.k << " " << r.transparent;
        // Order matters: the pairs must come out in exactly the listed order.
        for (std::size_t i = 0; i < v.count; ++i) EXPECT_EQ(v.pair[i], r.pairs[i]);
    }
}

}  // namespace
