// The optimiser's worked cases: the near-tie rules, the race's tie-break, the palette stage's
// effort, the estimate of the shortcut, and the routes of the few-colour end and the shortcut
// as the step record shows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/png/lossless/png_lossless_rules.h"
#include "tests/png_lossless/lossless_support.h"

namespace {

using namespace lossless_support;

image_context statistics(std::uint8_t target, std::uint32_t colours, std::uint64_t equal, std::uint64_t background,
                         std::uint8_t compressor) {
    image_context ctx {};
    ctx.target_colour_type = target;
    ctx.colour_count = colours;
    ctx.equal_percent = equal;
    ctx.background_percent = background;
    ctx.compressor_level = compressor;
    return ctx;
}

struct tie_case {
    const char* name;
    std::uint64_t truecolour, palette;
    image_context ctx;
    bool palette_chosen;
};

TEST(png_lossless_rules, first_trials_take_the_palette_file_by_size_or_near_tie) {
    const tie_case cases[] = {
        {"smaller palette file", 1000, 990, statistics(6, 5000, 0, 0, 0), true},
        // 100 x 1000 / 1030 = 97.09: above the palette limit 96.
        {"palette near tie", 1000, 1030, statistics(3, 200, 0, 0, 7), true},
        {"96 colours or fewer get no tie", 1000, 1030, statistics(3, 96, 0, 0, 7), false},
        {"flat image with a strong trial compressor", 1000, 1030, statistics(3, 200, 71, 66, 7), false},
        {"flat image with a quick trial compressor", 1000, 1030, statistics(3, 200, 71, 66, 5), true},
        // 97.09 is not above the truecolour limit 98.
        {"truecolour needs a closer tie", 1000, 1030, statistics(6, 5000, 0, 0, 0), false},
        {"truecolour close tie", 1000, 1015, statistics(6, 5000, 0, 0, 0), true},
        {"equal sizes keep truecolour", 1000, 1000, statistics(3, 200, 0, 0, 7), false},
        {"RGB target has no tie", 1000, 1001, statistics(2, 5000, 0, 0, 0), false},
    };
    for (const tie_case& c : cases)
        EXPECT_EQ(first_trials_choose_palette(c.truecolour, c.palette, c.ctx), c.palette_chosen) << c.name;
}

struct race_case {
    const char* name;
    race_candidate candidates[3];
    std::optional<unsigned> winner;
};

TEST(png_lossless_rules, race_takes_the_smallest_counted_candidate_and_the_earlier_on_ties) {
    const race_case cases[] = {
        {"presets 57 and 58 tie below the start preset", {{true, 900}, {true, 800}, {true, 800}}, 1u},
        {"the start preset ties 57", {{true, 800}, {true, 800}, {true, 900}}, 0u},
        {"only the start preset ran", {{true, 800}, {false, 0}, {false, 0}}, 0u},
        {"37 bytes do not count", {{true, 37}, {true, 500}, {true, 600}}, 1u},
        {"nothing ran", {{false, 0}, {false, 0}, {false, 0}}, std::nullopt},
    };
    for (const race_case& c : cases) EXPECT_EQ(palette_race_winner(c.candidates), c.winner) << c.name;
}

TEST(png_lossless_rules, race_winner_replaces_the_best_file_as_the_earlier_winner_allows) {
    const image_context busy = statistics(3, 200, 10, 10, 7);
    const image_context few = statistics(3, 96, 10, 10, 7);
    const image_context flat = statistics(3, 200, 71, 66, 0);
    // After a palette win only a smaller file is taken.
    EXPECT_TRUE(palette_race_winner_taken(999, 1000, true, busy));
    EXPECT_FALSE(palette_race_winner_taken(1000, 1000, true, busy));
    // After a truecolour win an equal file is taken, and a near tie (no compressor condition).
    EXPECT_TRUE(palette_race_winner_taken(1000, 1000, false, busy));
    EXPECT_TRUE(palette_race_winner_taken(1030, 1000, false, busy));
    EXPECT_FALSE(palette_race_winner_taken(1050, 1000, false, busy));
    EXPECT_FALSE(palette_race_winner_taken(1030, 1000, false, few));
    EXPECT_FALSE(palette_race_winner_taken(1030, 1000, false, flat));
}

TEST(png_lossless_rules, palette_stage_raises_the_effort_in_8_bits) {
    struct level_case {
        std::uint8_t level;
        std::uint32_t pixels;
        std::uint8_t raised;
    } const cases[] = {
        {0xFF, 100, 0},        // no level given wraps to 0: only the first candidate runs
        {0xFF, 200000, 0},
        {0, 100, 1},
        {3, 200000, 4},        // 4 is not above 4: one step
        {4, 147455, 5},
        {4, 147456, 6},        // "-png-s4" on 200,000 pixels and the like: two steps
        {4, 200000, 6},
    };
    for (const level_case& c : cases)
        EXPECT_EQ(palette_stage_level(c.level, c.pixels), c.raised) << int(c.level) << " at " << c.pixels;
}

TEST(png_lossless_rules, estimate_picks_filtering_unless_unfiltered_is_clearly_smaller) {
    EXPECT_TRUE(estimate_prefers_filtering(1000, 999));
    EXPECT_TRUE(estimate_prefers_filtering(930, 1000));   // 93 > 92
    EXPECT_FALSE(estimate_prefers_filtering(920, 1000));  // 92 is not above 92
    EXPECT_FALSE(estimate_prefers_filtering(500, 1000));
}

struct route_case {
    const char* name;
    test_image image;
    std::uint8_t level;
    std::uint8_t threads;
    int photo_like;  // -1: as the analysis found it
    std::vector<lossless_step> steps;
    int compressor_level;  // -1: not checked
};

TEST(png_lossless_rules, routes_follow_the_statistics) {
    const route_case cases[] = {
        {"16 colours at level 4 end with the few-colour pair", palette_art(40, 30, 16, 0, false), 4, 1, -1,
         {lossless_step::few_colour_pair}, -1},
        {"4 colours skip the pair", palette_art(40, 30, 4, 0, false), 4, 1, -1, {lossless_step::final_encode}, -1},
        {"800 x 600 RGBA at level 0 takes the shortcut", noise(800, 600, 1), 0, 1, 0,
         {lossless_step::estimate_shortcut, lossless_step::final_encode}, 10},
        {"the same photograph goes to the grey race", noise(800, 600, 1), 0, 1, 1,
         {lossless_step::grey_race, lossless_step::final_encode}, -1},
        // Noise filters better with the heuristic of trial B, whose row filters the final
        // encode then reuses.
        // The shortcut stops at 1,048,575 pixels.
        {"1023 x 1025 at level 0 takes the shortcut", noise(1023, 1025, 3), 0, 1, 0,
         {lossless_step::estimate_shortcut, lossless_step::final_encode}, 10},
        {"1024 x 1024 at level 0 runs the trials", noise(1024, 1024, 3), 0, 1, 0,
         {lossless_step::first_trials, lossless_step::filter_reuse, lossless_step::final_encode}, -1},
        // On threads the shortcut stays, not three trials as sections, whose file differs from the
        // shortcut's: the route must not depend on the thread count.
        {"on threads the shortcut stays", noise(200, 100, 2), 0, 4, 0,
         {lossless_step::estimate_shortcut, lossless_step::final_encode}, 10},
    };
    for (const route_case& c : cases) {
        SCOPED_TRACE(c.name);
        image_context ctx = analysed_context(c.image, c.level, c.threads);
        if (c.photo_like >= 0) ctx.photo_like = c.photo_like == 1;
        const run_result r = optimise(c.image, ctx);
        ASSERT_EQ(r.error, 0);
        EXPECT_EQ(r.steps, c.steps);
        if (c.compressor_level >= 0) {
            EXPECT_EQ(r.ctx.compressor_level, c.compressor_level);
        }
    }
}

// With no level given the palette stage wraps the effort to 0: only the first candidate of
// the race runs.
TEST(png_lossless_rules, palette_stage_without_a_level_runs_one_candidate) {
    const test_image image = palette_art(200, 150, 60, 0, false);
    const run_result r = optimise(image, analysed_context(image, 0xFF, 1));
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.ctx.png_level, 0);
    EXPECT_EQ(std::count(r.steps.begin(), r.steps.end(), lossless_step::palette_race), 1);
}

}  // namespace
