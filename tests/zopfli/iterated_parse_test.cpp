// The iterated optimal parse: that it keeps its cheapest iteration, and when it reads and
// writes the calling thread's statistics record.
#include <gtest/gtest.h>

#include "tests/zopfli/zopfli_test_support.h"
#include "zopfli/block_size.h"
#include "zopfli/block_writer.h"
#include "zopfli/iterated_parse.h"
#include "zopfli/lazy_parse.h"
#include "zopfli/statistics.h"
#include "zopfli/thread_stats.h"

namespace {

using zopfli_test::bytes;

// The splitter's record for the whole of `data`.
zopfli_symbol_stats splitter_record(const Zopflioptions& o, const bytes& data) {
    // The record is the symbol counts of a lazy parse of the whole input into a compact store.
    zopfli_lz77_store cheap;
    zopfli_lz77_store_init(&cheap, zopfli_store_kind::compact);
    EXPECT_EQ(zopfli_lz77_lazy(o, data.data(), 0, data.size(), &cheap), zopfli_status::ok);
    zopfli_symbol_stats stats;
    zopfli_get_statistics(cheap, 0, cheap.size, &stats);
    return stats;
}

// Parses all of data from position 0; the tests pass true for `first` when they mean the first
// sub-block.
zopfli_lz77_store parse(const Zopflioptions& o, const bytes& data, bool first, const zopfli_symbol_stats& stats) {
    zopfli_lz77_store store;
    EXPECT_EQ(zopfli_lz77_optimal(o, data.data(), 0, data.size(), first, stats, 0, nullptr, &store), zopfli_status::ok);
    return store;
}

// Cost of the whole store as one dynamic-Huffman block under the options' tree mode; fewer bits is
// the cheaper parse.
double dynamic_bits(const Zopflioptions& o, const zopfli_lz77_store& store) {
    double bits = 0;
    EXPECT_EQ(zopfli_calculate_block_size(store, 0, store.size, zopfli_btype_dynamic, o.tree_mode, &bits),
              zopfli_status::ok);
    return bits;
}

// Two parses match only if they have the same length and the same literal/length and distance at
// every symbol.
bool same_parse(const zopfli_lz77_store& a, const zopfli_lz77_store& b) {
    if (a.size != b.size) return false;
    for (std::uint64_t i = 0; i < a.size; ++i) {
        if (a.litlens[i] != b.litlens[i] || a.dists[i] != b.dists[i]) return false;
    }
    return true;
}

TEST(zopfli_iterated_parse, keeps_the_cheapest_iteration) {
    // 2, 3 and 5 iterations run the same first iterations with the same patience, so each
    // longer run can only find a cheaper block.
    const bytes data = zopfli_test::mixed_sections(600, 24000, 8000);
    // Starts far above any real size, so the first iteration count always passes.
    double previous = 1e300;
    for (const std::int32_t iterations : {2, 3, 5}) {
        const Zopflioptions o = zopfli_test::options(5, 1, iterations);
        const double bits = dynamic_bits(o, parse(o, data, true, splitter_record(o, data)));
        EXPECT_LE(bits, previous) << iterations;
        previous = bits;
    }
}

TEST(zopfli_iterated_parse, reads_the_thread_record_only_at_the_levels_that_carry_it) {
    const bytes data = zopfli_test::text_like(610, 12000);
    const bytes other = zopfli_test::run_heavy(611, 12000, 30, 5);
    for (const std::int32_t iterations : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "iterations " << iterations);
        const Zopflioptions carrying = zopfli_test::options(7, 1, iterations);
        const Zopflioptions plain = zopfli_test::options(5, 1, iterations);
        ASSERT_EQ(carrying.use_thread_stats, 1);
        const zopfli_symbol_stats stats = splitter_record(carrying, data);

        // Reset so both baselines are parsed from an empty record.
        zopfli_thread_stats_reset();
        const zopfli_lz77_store alone = parse(carrying, data, false, stats);
        const zopfli_lz77_store alone_plain = parse(plain, data, false, stats);

        // Fill the record from unlike data, then parse again.
        zopfli_thread_stats_reset();
        (void)parse(zopfli_test::options(7, 1, 3), other, true, splitter_record(carrying, other));
        // Level 7 with 3 iterations is expected to leave the record filled, as the writing test
        // below checks.
        ASSERT_TRUE(zopfli_thread_stats().filled);
        const zopfli_thread_stats_record filled = zopfli_thread_stats();
        // With a single iteration there is no iterated first sub-block to check, so this step is
        // skipped.
        if (iterations > 1) {
            // The iterated form starts the first sub-block from its own statistics.
            EXPECT_TRUE(same_parse(parse(carrying, data, true, stats), alone)) << "the first sub-block read the record";
            // Restores the record the parse above may have rewritten, so each check reads the same
            // filled record.
            zopfli_thread_stats() = filled;
        }
        EXPECT_TRUE(same_parse(parse(plain, data, false, stats), alone_plain)) << "level 5 read the record";
        zopfli_thread_stats() = filled;
        // Expected to differ: a later sub-block at level 7 starts from the record filled by other,
        // so its parse moves away from the one made with an empty record.
        EXPECT_FALSE(same_parse(parse(carrying, data, false, stats), alone)) << "a later sub-block ignored it";
    }
}

TEST(zopfli_iterated_parse, writes_the_thread_record_only_at_the_levels_that_carry_it) {
    const bytes data = zopfli_test::text_like(620, 6000);
    for (const std::uint32_t level : {5u, 7u, 9u}) {
        const Zopflioptions o = zopfli_test::options(level, 1, 3);
        zopfli_thread_stats_reset();
        (void)parse(o, data, true, splitter_record(o, data));
        // Only levels 7 and 9 are expected to leave the record filled; level 5 must leave it
        // empty.
        EXPECT_EQ(zopfli_thread_stats().filled, level >= 7) << level;
    }
    // Leaves the record empty for whatever runs next on this thread.
    zopfli_thread_stats_reset();
}

}  // namespace
