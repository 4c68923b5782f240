// Palette-order presets and the fingerprint tables: what each preset writes into the record and
// what it leaves, the effort rule of the post-pass level, and the table look-ups by key.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/png/lossless/palette_fingerprint_tables.h"
#include "core/png/lossless/palette_order_presets.h"

namespace {

using lodepng::palette_order_settings;

// A record whose every field differs from what any preset writes, so that a kept field shows.
palette_order_settings marked_record() {
    palette_order_settings s;
    s.yuv_keys_off = 7;
    s.descending = 5;
    s.alpha_rule = 9;
    s.order_mode = 99;
    s.weight0 = 0.25f;
    s.weight1 = 0.5f;
    s.weight2 = 0.75f;
    // The test expects 3 for weight3 wherever a preset leaves it, 14 wherever it copies the
    // context's.
    s.weight3 = 3;
    return s;
}

// The context weights 11 to 14 differ from the marked record's, so each check can tell whether a
// preset copied them from the context or left them.
image_context context_with(std::uint8_t png_level) {
    image_context ctx {};
    ctx.png_level = png_level;
    ctx.palette_order_weights[0] = 11;
    ctx.palette_order_weights[1] = 12;
    ctx.palette_order_weights[2] = 13;
    ctx.palette_order_weights[3] = 14;
    return ctx;
}

// No preset case expects 1000 in these three fields, so the value serves only as a flag: the
// checks below swap it for the marked record's own value.
constexpr std::uint32_t kept = 1000;  // the field keeps the marked record's value
constexpr float context_weight3 = 14;
constexpr float marked_weight3 = 3;

struct preset_case {
    unsigned preset;
    std::uint8_t png_level;
    std::uint32_t order_mode;
    std::uint32_t yuv_keys_off, descending, alpha_rule;  // `kept` for kept
    bool weights_from_context;
    float weight3;
};

TEST(png_lossless_presets, fill_the_record_as_their_table_says) {
    // Every listed preset up to 15 copies all four context weights; every listed one from 16 on
    // leaves the first three. Preset 28 sets weight3 by level: 22 at level 4, 23 at level 5 and 24
    // with no level. The listed presets 67, 200 and 255 give the same fields.
    const preset_case cases[] = {
        {0, 0, 0, kept, kept, kept, true, context_weight3},
        {1, 0, 4, kept, kept, kept, true, context_weight3},
        {2, 0, 2, kept, kept, kept, true, context_weight3},
        {3, 0, 5, kept, kept, kept, true, context_weight3},
        {7, 0, 9, kept, kept, kept, true, context_weight3},
        {8, 0, 1, 0, 0, 0, true, context_weight3},
        {9, 0, 2, kept, kept, kept, true, context_weight3},
        {10, 0, 3, 0, 1, 0, true, context_weight3},
        {11, 0, 3, 0, 0, 2, true, context_weight3},
        {12, 0, 3, 0, 1, 2, true, context_weight3},
        {13, 0, 3, 0, 0, 0, true, context_weight3},
        {14, 0, 3, 0, kept, kept, true, context_weight3},
        {15, 0, 10, 0, kept, kept, true, context_weight3},
        {16, 0, 11, 0, kept, kept, false, marked_weight3},
        {27, 0, 22, 0, kept, kept, false, marked_weight3},
        // The post-pass level follows the effort: 22 up to level 4, 23 at 5, 24 above and
        // when no level was given.
        {28, 4, 10, 0, kept, kept, false, 22},
        {28, 5, 10, 0, kept, kept, false, 23},
        {28, 0xFF, 10, 0, kept, kept, false, 24},
        {40, 6, 22, 0, kept, kept, false, 24},
        {41, 5, 23, 0, kept, kept, false, marked_weight3},
        {53, 0, 35, 0, kept, kept, false, marked_weight3},
        {54, 0, 23, 0, kept, kept, false, 22},
        {66, 5, 35, 0, kept, kept, false, 23},
        {67, 0, 3, 0, kept, kept, false, marked_weight3},
        {200, 0, 3, 0, kept, kept, false, marked_weight3},
        {255, 0, 3, 0, kept, kept, false, marked_weight3},
    };
    const palette_order_settings marked = marked_record();
    for (const preset_case& c : cases) {
        // The trace names the preset and level, so a failing check shows which row broke.
        SCOPED_TRACE("preset " + std::to_string(c.preset) + " at level " + std::to_string(c.png_level));
        // Each case starts from a fresh copy, so one preset's writes never carry into the next
        // case.
        palette_order_settings s = marked;
        const image_context ctx = context_with(c.png_level);
        // In every listed case the call returns the preset it was given, 200 and 255 included.
        EXPECT_EQ(palette_order_preset(static_cast<std::uint8_t>(c.preset), s, ctx), c.preset);
        EXPECT_EQ(s.order_mode, c.order_mode);
        EXPECT_EQ(s.yuv_keys_off, c.yuv_keys_off == kept ? marked.yuv_keys_off : c.yuv_keys_off);
        EXPECT_EQ(s.descending, c.descending == kept ? marked.descending : c.descending);
        EXPECT_EQ(s.alpha_rule, c.alpha_rule == kept ? marked.alpha_rule : c.alpha_rule);
        EXPECT_EQ(s.weight0, c.weights_from_context ? 11 : marked.weight0);
        EXPECT_EQ(s.weight1, c.weights_from_context ? 12 : marked.weight1);
        EXPECT_EQ(s.weight2, c.weights_from_context ? 13 : marked.weight2);
        EXPECT_EQ(s.weight3, c.weight3);
    }
}

// Source true, target 6, filter code 99 and weights 7 let each check see what a table changed. The
// tuning cases expect code 0 and weights 1 even for a key with no entry, so the look-up rewrites
// those two fields on a miss.
image_context fingerprinted(std::uint16_t count, std::uint32_t sum, std::uint8_t png_level) {
    image_context ctx {};
    ctx.png_level = png_level;
    ctx.palette_fingerprint_count = count;
    ctx.palette_fingerprint_sum = sum;
    ctx.palette_order_source = true;
    ctx.target_colour_type = 6;
    ctx.chosen_filter_strategy = 99;
    for (float& w : ctx.palette_order_weights) w = 7;
    return ctx;
}

TEST(png_lossless_fingerprint_tables, rules_clear_the_source_only_for_listed_keys) {
    struct rule_case {
        std::uint16_t count;
        std::uint32_t sum;
        bool source_after;
    };
    const rule_case cases[] = {
        {1, 22157781, false},   // the first listed key
        {1, 51773415, false},   // the last one
        {2, 11078890, true},    // 2 x 11078890 = 22157780: not listed
        {3, 7385927, false},    // 3 x 7385927 = 22157781
        {1, 22157782, true},
        {1, 0, true},
        // 256 x 16,891,919 wraps to 29,363,968, a listed key.
        {256, 16891919, false},
    };
    for (const rule_case& c : cases) {
        // Every rule case runs at level 4 and checks only palette_order_source: it is true before
        // the call, and it is expected false only where the key is listed.
        image_context ctx = fingerprinted(c.count, c.sum, 4);
        palette_fingerprint_rules(ctx);
        EXPECT_EQ(ctx.palette_order_source, c.source_after) << c.count << " x " << c.sum;
    }
}

struct tuning_case {
    std::uint32_t key;
    std::uint8_t png_level;
    int preset;
    float weights[4];
    std::uint8_t code;
    std::uint8_t target;
    bool interlace;
};

TEST(png_lossless_fingerprint_tables, tuning_gives_the_entry_of_the_key_and_level) {
    // The level picks among entries: key 33917040 gives preset 12 at level 3 and 58 at level 4,
    // and 35011584 gives none at 3 but 43 with no level given. A -1 can still come with a filter
    // code or interlacing, as the rows for 621240 and 37981184 show.
    const tuning_case cases[] = {
        {166080, 3, 4, {0, 0.9f, 1, 0}, 8, 3, false},
        {166080, 0xFF, 4, {0, 0.9f, 1, 0}, 8, 3, false},
        {1509786, 4, 6, {0.3f, 0.2f, 0.5f, 12}, 8, 3, false},
        {8355840, 3, 3, {0.1f, 0.5f, 0.2f, 16}, 8, 3, false},
        {28331520, 4, 7, {0.6f, 1, 0.9f, 0}, 8, 3, false},
        {24349696, 3, 62, {1, 1, 1, 1}, 8, 3, false},
        {33917040, 3, 12, {1, 1, 1, 0.9f}, 8, 3, false},
        {33917040, 4, 58, {1, 1, 1, 0.9f}, 8, 3, false},
        {35011584, 3, -1, {1, 1, 1, 1}, 0, 6, false},
        {35011584, 0xFF, 43, {1, 1, 1, 1}, 8, 3, false},
        {621240, 4, -1, {1, 1, 1, 1}, 5, 6, false},
        {22739456, 3, -1, {1, 1, 1, 1}, 5, 6, false},
        {37465856, 4, 2, {1, 1, 1, 1}, 0, 6, true},
        {37981184, 4, -1, {1, 1, 1, 1}, 0, 6, true},
        {38834944, 3, 0, {1, 1, 1, 1}, 0, 6, true},
        // Not in the table, and every key below level 3.
        {166081, 4, -1, {1, 1, 1, 1}, 0, 6, false},
        {166080, 2, -1, {1, 1, 1, 1}, 0, 6, false},
        {37465856, 0, -1, {1, 1, 1, 1}, 0, 6, false},
    };
    for (const tuning_case& c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key) + " at level " + std::to_string(c.png_level));
        // With a count of 1 the key is the sum itself.
        image_context ctx = fingerprinted(1, c.key, c.png_level);
        EXPECT_EQ(tuning_by_palette_fingerprint(ctx), c.preset);
        // The floats are compared exactly; the expected values are the same literals the table is
        // checked against.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(ctx.palette_order_weights[i], c.weights[i]) << "weight " << i;
        EXPECT_EQ(ctx.chosen_filter_strategy, c.code);
        EXPECT_EQ(ctx.target_colour_type, c.target);
        EXPECT_EQ(ctx.interlace_output, c.interlace);
    }
}

TEST(png_lossless_fingerprint_tables, key_is_the_wrapped_product) {
    // 2 x 2,147,566,688 = 4,295,133,376, which wraps to 166,080: the first tuned palette.
    image_context ctx = fingerprinted(2, 2147566688u, 4);
    // Tuning at level 4 then gives preset 4 for this context, so the look-up goes by the wrapped
    // key and not by the sum alone.
    EXPECT_EQ(palette_fingerprint_key(ctx), 166080u);
    EXPECT_EQ(tuning_by_palette_fingerprint(ctx), 4);
}

}  // namespace
