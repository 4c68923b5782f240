// The options by level: every field of every row, the level read modulo 10,000, the iteration
// count taken from the level from 10 on, and the clamp of iteration counts below 1.
#include <gtest/gtest.h>

#include "zopfli/options.h"

namespace {

struct row {
    std::uint32_t level;
    std::int32_t tree_mode, min_split_length, alt_parse_symbol_limit, min_optimal_length, min_split_symbols;
    std::int32_t split_probe_points, literal_refine_rounds, lazy_match_limit, exact_tree_each_round;
    std::int32_t thread_stats_on_one_thread;
    std::int32_t iterations;  // with the caller asking for 6
};

// The published table: levels 0 and 1 behave as 2, levels above 9 as 9, and from 10 the level
// (modulo 10,000) is the iteration count.
constexpr row rows[] = {
    {0, 0, 800, 0, 80, 100, 3, 1, 258, 0, 0, 6},
    {1, 0, 800, 0, 80, 100, 3, 1, 258, 0, 0, 6},
    {2, 0, 800, 0, 80, 100, 3, 1, 258, 0, 0, 6},
    {3, 1, 2000, 0, 180, 512, 3, 1001, 50, 0, 0, 6},
    {4, 1, 2000, 0, 180, 512, 3, 1001, 258, 0, 0, 6},
    {5, 1, 1300, 800, 80, 200, 3, 1001, 258, 1, 0, 6},
    {6, 1, 1300, 800, 80, 200, 9, 1001, 258, 1, 0, 6},
    {7, 1, 800, 0, 80, 100, 9, 1001, 258, 1, 1, 6},
    {8, 1, 800, 2000, 80, 120, 9, 1001, 258, 1, 1, 6},
    {9, 2, 800, 3000, 80, 100, 9, 1001, 258, 1, 1, 6},
    {10, 2, 800, 3000, 80, 100, 9, 1001, 258, 1, 1, 10},
    {15, 2, 800, 3000, 80, 100, 9, 1001, 258, 1, 1, 15},
    {9999, 2, 800, 3000, 80, 100, 9, 1001, 258, 1, 1, 9999},
    {10000, 0, 800, 0, 80, 100, 3, 1, 258, 0, 0, 6},
    {10003, 1, 2000, 0, 180, 512, 3, 1001, 50, 0, 0, 6},
    {10007, 1, 800, 0, 80, 100, 9, 1001, 258, 1, 1, 6},
    {20015, 2, 800, 3000, 80, 100, 9, 1001, 258, 1, 1, 15},
};

TEST(zopfli_options, fill_every_field_by_the_level_table) {
    for (const row& r : rows) {
        SCOPED_TRACE(r.level);
        for (const std::uint32_t threads : {1u, 4u}) {
            Zopflioptions o{};
            zopfli_init_options(&o, r.level, threads, 1, 6, 1);
            EXPECT_EQ(o.tree_mode, r.tree_mode);
            EXPECT_EQ(o.min_split_length, r.min_split_length);
            EXPECT_EQ(o.alt_parse_symbol_limit, r.alt_parse_symbol_limit);
            EXPECT_EQ(o.min_optimal_length, r.min_optimal_length);
            EXPECT_EQ(o.min_split_symbols, r.min_split_symbols);
            EXPECT_EQ(o.split_probe_points, r.split_probe_points);
            EXPECT_EQ(o.literal_refine_rounds, r.literal_refine_rounds);
            EXPECT_EQ(o.lazy_match_limit, r.lazy_match_limit);
            EXPECT_EQ(o.exact_tree_each_round, r.exact_tree_each_round);
            // Statistics travel between sub-blocks only when one thread parses them all.
            EXPECT_EQ(o.use_thread_stats, threads == 1 ? r.thread_stats_on_one_thread : 0);
            EXPECT_EQ(o.iterations, r.iterations);
            EXPECT_EQ(o.threads, static_cast<std::int32_t>(threads));
            EXPECT_EQ(o.mode_flag, 1);
            EXPECT_EQ(o.ignore_prior_stats, 1);
            EXPECT_TRUE(zopfli_options_valid(o));
        }
    }
}

TEST(zopfli_options, clamp_iteration_counts_below_one) {
    // Used to be copied as given: a count of 0 or below ran no parse at all.
    for (const std::int32_t asked : {0, -1, -1000}) {
        Zopflioptions o{};
        zopfli_init_options(&o, 5, 1, 1, asked, 0);
        EXPECT_EQ(o.iterations, 1) << asked;
    }
}

TEST(zopfli_options, refuse_records_outside_the_supported_ranges) {
    Zopflioptions base{};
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
