// The block splitter: where it cuts (strictly inside its range, ascending, absolute), the one
// statistics record per sub-block that partitions the cheap parse, the ranges it leaves whole,
// and the split search on a range with an obvious seam.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/zopfli/zopfli_test_support.h"
#include "zopfli/block_split.h"
#include "zopfli/lazy_parse.h"
#include "zopfli/statistics.h"

namespace {

using zopfli_test::bytes;

zopfli_lz77_store cheap_parse(const Zopflioptions& o, const bytes& data, std::uint64_t start, std::uint64_t end) {
    zopfli_lz77_store store;
    zopfli_lz77_store_init(&store, zopfli_store_kind::compact);
    EXPECT_EQ(zopfli_lz77_lazy(o, data.data(), start, end, &store), zopfli_status::ok);
    return store;
}

bool same_record(const zopfli_symbol_stats& a, const zopfli_symbol_stats& b) {
    return a.litlens == b.litlens && a.dists == b.dists && a.ll_symbols == b.ll_symbols && a.d_symbols == b.d_symbols;
}

// Lists that already hold one master block's entry, as in the threaded path.
struct lists {
    growable_array<std::uint64_t> points;
    growable_array<zopfli_symbol_stats> stats;
    lists() {
        EXPECT_EQ(points.push(1), zopfli_status::ok);
        EXPECT_EQ(stats.push(zopfli_symbol_stats{}), zopfli_status::ok);
    }
};

struct split_input {
    const char* name;
    bytes data;
    bool expect_cuts;
};

TEST(zopfli_block_split, cuts_inside_the_range_with_records_that_partition_the_cheap_parse) {
    const split_input inputs[] = {
        {"mixed sections", zopfli_test::mixed_sections(500, 60000, 6000), true},
        {"text", zopfli_test::text_like(501, 30000), false},
        {"runs", zopfli_test::run_heavy(502, 30000, 200, 3), false},
    };
    for (const split_input& in : inputs) {
        // The master block starts after a window of earlier bytes: positions are absolute.
        const std::uint64_t start = 5000;
        const std::uint64_t end = in.data.size();
        for (const std::uint32_t level : {2u, 5u, 9u}) {
            SCOPED_TRACE(testing::Message() << in.name << " level " << level);
            const Zopflioptions o = zopfli_test::options(level, 1, 2);
            lists l;
            ASSERT_EQ(zopfli_block_split(o, in.data.data(), start, end, &l.points, &l.stats), zopfli_status::ok);
            const std::uint64_t cuts = l.points.count - 1;
            ASSERT_EQ(l.stats.count - 1, cuts + 1);
            if (in.expect_cuts) {
                EXPECT_GT(cuts, 0u);
            }
            std::uint64_t previous = start;
            for (std::uint64_t k = 1; k < l.points.count; ++k) {
                EXPECT_GT(l.points[k], previous);
                EXPECT_LT(l.points[k], end);
                previous = l.points[k];
            }
            // Each record is the statistics of exactly the cheap-parse symbols of its sub-block.
            const zopfli_lz77_store store = cheap_parse(o, in.data, start, end);
            std::uint64_t pos = start;
            std::uint64_t symbol = 0;
            for (std::uint64_t k = 0; k <= cuts; ++k) {
                const std::uint64_t sub_end = k == cuts ? end : l.points[k + 1];
                const std::uint64_t first = symbol;
                while (pos < sub_end) pos += zopfli_store_symbol_length(store, symbol++);
                ASSERT_EQ(pos, sub_end) << "a cut falls inside a symbol";
                zopfli_symbol_stats expected;
                zopfli_get_statistics(store, first, symbol, &expected);
                EXPECT_TRUE(same_record(l.stats[k + 1], expected)) << k;
            }
            EXPECT_EQ(symbol, store.size);
        }
    }
}

TEST(zopfli_block_split, leaves_short_or_symbol_poor_ranges_whole) {
    const Zopflioptions o = zopfli_test::options(2, 1, 2);
    struct whole_case {
        const char* name;
        bytes data;
    };
    const whole_case cases[] = {
        // Shorter than min_split_length (800 at level 2).
        {"short", zopfli_test::mixed_sections(510, 799, 100)},
        // Long enough, but its cheap parse has fewer than min_split_symbols (100) symbols.
        {"few symbols", bytes(20000, 0x41)},
    };
    for (const whole_case& c : cases) {
        lists l;
        ASSERT_EQ(zopfli_block_split(o, c.data.data(), 0, c.data.size(), &l.points, &l.stats), zopfli_status::ok);
        EXPECT_EQ(l.points.count, 1u) << c.name;
        ASSERT_EQ(l.stats.count, 2u) << c.name;
        zopfli_symbol_stats expected;
        const zopfli_lz77_store store = cheap_parse(o, c.data, 0, c.data.size());
        zopfli_get_statistics(store, 0, store.size, &expected);
        EXPECT_TRUE(same_record(l.stats[1], expected)) << c.name;
    }
}

TEST(zopfli_block_split, does_not_cut_data_of_one_kind) {
    const bytes data = zopfli_test::random_bytes(520, 20000);
    for (const std::uint32_t level : {2u, 6u, 9u}) {
        lists l;
        ASSERT_EQ(zopfli_block_split(zopfli_test::options(level, 1, 2), data.data(), 0, data.size(), &l.points, &l.stats),
                  zopfli_status::ok);
        EXPECT_EQ(l.points.count, 1u) << level;
    }
}

TEST(zopfli_block_split, finds_the_seam_between_unlike_halves) {
    // Literals over two disjoint alphabets: the cheapest cut is where the alphabet changes.
    bytes data = zopfli_test::random_bytes(530, 3000, 64);
    const bytes second = zopfli_test::random_bytes(531, 3000, 64);
    for (const unsigned char c : second) data.push_back(static_cast<unsigned char>(128 + c));
    const std::uint64_t seam_byte = 3000;
    // (level, iterations): three probes; nine probes; nine probes and the exhaustive tail.
    const std::pair<std::uint32_t, std::int32_t> settings[] = {{5, 2}, {9, 2}, {9, 60}};
    for (const auto& [level, iterations] : settings) {
        SCOPED_TRACE(testing::Message() << "level " << level << " iterations " << iterations);
        const Zopflioptions o = zopfli_test::options(level, 1, iterations);
        const zopfli_lz77_store store = cheap_parse(o, data, 0, data.size());
        std::uint64_t seam = 0;
        for (std::uint64_t pos = 0; pos < seam_byte; ++seam) pos += zopfli_store_symbol_length(store, seam);
        std::uint64_t cut = 0;
        ASSERT_EQ(zopfli_find_split_minimum({&store, 0, store.size}, 1, store.size, o, &cut), zopfli_status::ok);
        EXPECT_NEAR(static_cast<double>(cut), static_cast<double>(seam), store.size / 50.0);
    }
}

}  // namespace
