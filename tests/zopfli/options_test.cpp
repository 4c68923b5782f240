// The options by level: the level read modulo 10,000, the levels below the lowest row and above
// the highest clamped to them, the iteration count taken from the level from 10 on and clamped
// below 1, thread statistics only on one thread, and every filled record accepted. The rows'
// values themselves tune compression and are not restated here.
#include <gtest/gtest.h>

#include "zopfli/options.h"

namespace {

Zopflioptions options_of(std::uint32_t level, std::uint32_t threads = 1, std::int32_t iterations = 6) {
    Zopflioptions o {};
    zopfli_init_options(&o, level, threads, 1, iterations, 1);
    return o;
}

// Every field but the iteration count.
void expect_same_row(const Zopflioptions& a, const Zopflioptions& b) {
    EXPECT_EQ(a.min_optimal_length, b.min_optimal_length);
    EXPECT_EQ(a.alt_parse_symbol_limit, b.alt_parse_symbol_limit);
    EXPECT_EQ(a.min_split_length, b.min_split_length);
    EXPECT_EQ(a.min_split_symbols, b.min_split_symbols);
    EXPECT_EQ(a.split_probe_points, b.split_probe_points);
    EXPECT_EQ(a.tree_mode, b.tree_mode);
    EXPECT_EQ(a.use_thread_stats, b.use_thread_stats);
    EXPECT_EQ(a.threads, b.threads);
    EXPECT_EQ(a.mode_flag, b.mode_flag);
    EXPECT_EQ(a.literal_refine_rounds, b.literal_refine_rounds);
    EXPECT_EQ(a.lazy_match_limit, b.lazy_match_limit);
    EXPECT_EQ(a.exact_tree_each_round, b.exact_tree_each_round);
    EXPECT_EQ(a.ignore_prior_stats, b.ignore_prior_stats);
}

TEST(zopfli_options, levels_take_the_row_of_their_clamped_level_modulo_10000) {
    struct level_case {
        std::uint32_t level;
        std::uint32_t row_of;  // the level whose row it takes
    };
    const level_case cases[] = {
        {0, 2},     {1, 2},      {10, 9},     {15, 9},     {9999, 9},
        // The digits from 10,000 up carry nothing.
        {10000, 2}, {10003, 3},  {10007, 7},  {20015, 9},  {4294967295u, 9},
    };
    for (const level_case& c : cases) {
        SCOPED_TRACE(c.level);
        expect_same_row(options_of(c.level), options_of(c.row_of));
    }
}

TEST(zopfli_options, the_rows_of_the_levels_differ) {
    // Neighbouring rows that came out equal would mean a row was dropped or repeated.
    for (std::uint32_t level = 2; level < 9; ++level) {
        SCOPED_TRACE(level);
        const Zopflioptions a = options_of(level);
        const Zopflioptions b = options_of(level + 1);
        const bool same = a.min_optimal_length == b.min_optimal_length &&
                          a.alt_parse_symbol_limit == b.alt_parse_symbol_limit &&
                          a.min_split_length == b.min_split_length && a.min_split_symbols == b.min_split_symbols &&
                          a.split_probe_points == b.split_probe_points && a.tree_mode == b.tree_mode &&
                          a.use_thread_stats == b.use_thread_stats &&
                          a.literal_refine_rounds == b.literal_refine_rounds &&
                          a.lazy_match_limit == b.lazy_match_limit &&
                          a.exact_tree_each_round == b.exact_tree_each_round;
        EXPECT_FALSE(same);
    }
}

TEST(zopfli_options, iteration_count_is_the_callers_below_level_10_and_the_level_from_there) {
    struct iterations_case {
        std::uint32_t level;
        std::int32_t asked;
        std::int32_t iterations;
    };
    const iterations_case cases[] = {
        {0, 6, 6},         {5, 6, 6},       {9, 6, 6},          {9, 1, 1},
        {10, 6, 10},       {15, 1, 15},     {9999, 6, 9999},    {10000, 6, 6},
        {20015, 6, 15},    {10009, 3, 3},
        // A count of 0 or below is raised to 1, not copied as given: it would run no parse at all.
        {5, 0, 1},         {5, -1, 1},      {5, -1000, 1},
    };
    for (const iterations_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << ", asked " << c.asked);
        EXPECT_EQ(options_of(c.level, 1, c.asked).iterations, c.iterations);
    }
}

TEST(zopfli_options, thread_statistics_only_on_one_thread_and_caller_fields_kept) {
    for (std::uint32_t level = 0; level <= 12; ++level) {
        SCOPED_TRACE(level);
        for (const std::uint32_t threads : {1u, 4u}) {
            const Zopflioptions o = options_of(level, threads);
            // Statistics travel between sub-blocks only when one thread parses them all.
            if (threads > 1) {
                EXPECT_EQ(o.use_thread_stats, 0);
            }
            EXPECT_EQ(o.threads, static_cast<std::int32_t>(threads));
            EXPECT_EQ(o.mode_flag, 1);
            EXPECT_EQ(o.ignore_prior_stats, 1);
            EXPECT_TRUE(zopfli_options_valid(o));
        }
    }
}

TEST(zopfli_options, refuse_records_outside_the_supported_ranges) {
    Zopflioptions base {};
    zopfli_init_options(&base, 9, 1, 1, 2, 0);
    struct broken {
        const char* name;
        void (*apply)(Zopflioptions&);
    };
    const broken cases[] = {
        {"untuned mode", [](Zopflioptions& o) { o.mode_flag = 0; }},
        {"probe count", [](Zopflioptions& o) { o.split_probe_points = 4; }},
        {"tree mode", [](Zopflioptions& o) { o.tree_mode = 3; }},
        {"no split symbols", [](Zopflioptions& o) { o.min_split_symbols = 0; }},
        {"negative threads", [](Zopflioptions& o) { o.threads = -1; }},
        {"lazy limit", [](Zopflioptions& o) { o.lazy_match_limit = 259; }},
        {"refine rounds", [](Zopflioptions& o) { o.literal_refine_rounds = 0; }},
    };
    for (const broken& c : cases) {
        Zopflioptions o = base;
        c.apply(o);
        EXPECT_FALSE(zopfli_options_valid(o)) << c.name;
    }
}

}  // namespace
