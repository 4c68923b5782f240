// The optimal parse: optimality against a plain dynamic programme, its long-repeat shortcuts,
// the replay of recorded lists, the finder handed between sub-blocks, and the sub-block bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "tests/zopfli/zopfli_test_support.h"
#include "zopfli/optimal_parse.h"

namespace {

using zopfli_test::bytes;
using zopfli_test::match;

std::uint64_t fixed_literal_bits(unsigned char b) { return b <= 143 ? 8 : 9; }
std::uint64_t fixed_match_bits(std::uint32_t len, std::uint32_t dist) {
    return (len <= 114 ? 12 : 13) + static_cast<std::uint64_t>(zopfli_length_extra_bits(static_cast<int>(len))) +
           static_cast<std::uint64_t>(zopfli_dist_extra_bits(static_cast<int>(dist)));
}

// The cheapest fixed-code cost of data[instart, inend) as a plain shortest path over the
// brute-force match lists (every length up to a pair's length at that pair's distance). With
// `longest_alone`, a position whose nearest match is 258 bytes long leaves only by that match
// or its literal, as the parse defines for the longest matches.
std::uint64_t plain_dp_cost(const bytes& data, std::size_t instart, std::size_t inend, bool longest_alone) {
    const std::size_t n = inend - instart;
    const std::size_t begin = instart > zopfli_window_size ? instart - zopfli_window_size : 0;
    std::vector<std::uint64_t> cost(n + 1, std::numeric_limits<std::uint64_t>::max());
    cost[0] = 0;
    for (std::size_t off = 0; off < n; ++off) {
        const std::size_t i = instart + off;
        cost[off + 1] = std::min(cost[off + 1], cost[off] + fixed_literal_bits(data[i]));
        const auto lists = zopfli_test::brute_force_matches(data, begin, i, inend);
        if (longest_alone && !lists.empty() && lists[0].first == zopfli_max_match) {
            cost[off + 258] = std::min(cost[off + 258], cost[off] + fixed_match_bits(258, lists[0].second));
            continue;
        }
        std::uint32_t prev = 2;
        for (const auto& [len, dist] : lists) {
            for (std::uint32_t k = prev + 1; k <= len; ++k) {
                cost[off + k] = std::min(cost[off + k], cost[off] + fixed_match_bits(k, dist));
            }
            prev = len;
        }
    }
    return cost[n];
}

zopfli_lz77_store parse_fixed(const bytes& data, std::size_t instart, std::size_t inend) {
    zopfli_lz77_store store;
    EXPECT_EQ(zopfli_lz77_optimal_fixed(data.data(), instart, inend, &store, 0, nullptr), zopfli_status::ok);
    return store;
}

std::uint64_t covered(const zopfli_lz77_store& store) {
    std::uint64_t n = 0;
    for (std::uint64_t i = 0; i < store.size; ++i) n += zopfli_store_symbol_length(store, i);
    return n;
}

bool same_symbols(const zopfli_lz77_store& a, const zopfli_lz77_store& b) {
    if (a.size != b.size) return false;
    for (std::uint64_t i = 0; i < a.size; ++i) {
        if (a.litlens[i] != b.litlens[i] || a.dists[i] != b.dists[i]) return false;
    }
    return true;
}

bool has_longest_match(const bytes& data) {
    for (std::size_t p = 0; p < data.size(); ++p) {
        const auto l = zopfli_test::brute_force_matches(data, 0, p, data.size());
        if (!l.empty() && l.back().first == zopfli_max_match) return true;
    }
    return false;
}

std::vector<bytes> short_inputs() {
    std::vector<bytes> inputs;
    std::uint32_t seed = 100;
    for (const std::size_t n : {1u, 2u, 3u, 4u, 17u, 64u, 150u, 299u, 300u}) {
        for (const unsigned alphabet : {2u, 3u, 5u, 256u}) inputs.push_back(zopfli_test::random_bytes(seed++, n, alphabet));
        inputs.push_back(zopfli_test::run_heavy(seed++, n, 30, 3));
        inputs.push_back(zopfli_test::text_like(seed++, n));
    }
    inputs.push_back(zopfli_test::repeated_block(seed++, 40, 7));
    inputs.push_back(zopfli_test::repeated_block(seed++, 3, 90));
    return inputs;
}

TEST(zopfli_optimal_parse, costs_what_a_plain_dynamic_programme_finds_on_short_inputs) {
    for (const bytes& data : short_inputs()) {
        const zopfli_lz77_store store = parse_fixed(data, 0, data.size());
        ASSERT_EQ(covered(store), data.size());
        const bool longest = has_longest_match(data);
        EXPECT_EQ(zopfli_test::fixed_symbol_bits(store), plain_dp_cost(data, 0, data.size(), longest))
            << "size " << data.size() << (longest ? " with 258-byte matches" : "");
    }
}

TEST(zopfli_optimal_parse, starts_the_window_before_the_sub_block) {
    const bytes data = zopfli_test::run_heavy(150, 600, 20, 3);
    const zopfli_lz77_store store = parse_fixed(data, 300, 560);
    ASSERT_EQ(covered(store), 260u);
    EXPECT_EQ(zopfli_test::fixed_symbol_bits(store), plain_dp_cost(data, 300, 560, has_longest_match(data)));
}

TEST(zopfli_optimal_parse, makes_one_literal_of_one_byte) {
    const bytes data = {'k'};
    const zopfli_lz77_store store = parse_fixed(data, 0, 1);
    ASSERT_EQ(store.size, 1u);
    EXPECT_EQ(store.litlens[0], 'k');
    EXPECT_EQ(store.dists[0], 0);
}

TEST(zopfli_optimal_parse, steps_through_a_long_run_by_longest_matches) {
    const bytes data(100000, 0);
    const zopfli_lz77_store store = parse_fixed(data, 0, data.size());
    ASSERT_EQ(covered(store), data.size());
    ASSERT_GT(store.size, 3u);
    EXPECT_EQ(store.dists[0], 0);
    // Every symbol but the literal and the tail's last two is (258, 1).
    for (std::uint64_t i = 1; i + 2 < store.size; ++i) {
        ASSERT_EQ(store.litlens[i], 258) << i;
        ASSERT_EQ(store.dists[i], 1) << i;
    }
    EXPECT_LE(store.size, 2 + data.size() / 258 + 2);
}

// A statistics cost model with uneven costs, so that parses differ from the fixed model's.
zopfli_symbol_stats uneven_costs() {
    zopfli_symbol_stats stats;
    for (int s = 0; s < zopfli_num_ll; ++s) stats.ll_symbols[s] = 3.0f + static_cast<float>((s * 7) % 11) * 0.75f;
    for (int s = 0; s < zopfli_num_d; ++s) stats.d_symbols[s] = 1.5f + static_cast<float>(s % 5);
    return stats;
}

zopfli_lz77_store parse_with(const bytes& data, std::size_t instart, std::size_t inend,
                             const zopfli_symbol_stats* stats, zopfli_run_mode mode,
                             zopfli_match_cache* cache, std::uint8_t kind = 0,
                             zopfli_finder_slot* slot = nullptr) {
    std::vector<std::uint32_t> path(inend - instart + 1);
    zopfli_lz77_store store;
    EXPECT_EQ(zopfli_lz77_optimal_run(data.data(), instart, inend, path, stats, &store, mode, cache,
                                      kind, slot),
              zopfli_status::ok);
    return store;
}

std::vector<bytes> mixed_inputs() {
    bytes mixed = zopfli_test::text_like(200, 6000);
    const bytes run(3000, 'w');
    mixed.insert(mixed.end(), run.begin(), run.end());
    const bytes rep = zopfli_test::repeated_block(201, 900, 6);
    mixed.insert(mixed.end(), rep.begin(), rep.end());
    return {mixed, zopfli_test::run_heavy(202, 12000, 600, 3), zopfli_test::random_bytes(203, 8000, 4)};
}

TEST(zopfli_optimal_parse, replays_the_recorded_lists_to_the_same_parse) {
    const zopfli_symbol_stats stats = uneven_costs();
    for (const bytes& data : mixed_inputs()) {
        const std::size_t instart = 700;
        const std::size_t inend = data.size() - 300;
        zopfli_match_cache cache;
        ASSERT_EQ(zopfli_match_cache_init(&cache, inend - instart), zopfli_status::ok);
        const zopfli_lz77_store recorded = parse_with(data, instart, inend, &stats, zopfli_run_mode::record, &cache);
        EXPECT_EQ(cache.used, 0u);
        const zopfli_lz77_store replayed = parse_with(data, instart, inend, &stats, zopfli_run_mode::replay, &cache);
        const zopfli_lz77_store again = parse_with(data, instart, inend, &stats, zopfli_run_mode::replay, &cache);
        const zopfli_lz77_store searched = parse_with(data, instart, inend, &stats, zopfli_run_mode::search, nullptr);
        ASSERT_EQ(covered(recorded), inend - instart);
        EXPECT_TRUE(same_symbols(recorded, replayed));
        EXPECT_TRUE(same_symbols(recorded, again));
        EXPECT_TRUE(same_symbols(recorded, searched));
        // The cost model matters: the fixed model parses differently.
        EXPECT_FALSE(same_symbols(recorded, parse_fixed(data, instart, inend)));
    }
}

// The iterated parse runs every iteration over one path array, and a run keeps the costs it can
// still reach in a ring of slots: what a run over other data or other costs left in the path,
// and sub-blocks longer than the ring many times over, never change a parse.
TEST(zopfli_optimal_parse, parses_alike_over_a_path_an_earlier_run_left_behind) {
    const zopfli_symbol_stats stats = uneven_costs();
    std::vector<bytes> inputs = mixed_inputs();
    inputs.push_back(zopfli_test::run_heavy(204, 20000, 3000, 2));
    std::size_t longest = 0;
    for (const bytes& data : inputs) longest = std::max(longest, data.size());
    std::vector<std::uint32_t> shared(longest + 1, 0xFFFFFFFFu);
    for (const bytes& data : inputs) {
        for (const zopfli_symbol_stats* model : {static_cast<const zopfli_symbol_stats*>(nullptr), &stats}) {
            zopfli_lz77_store reused;
            ASSERT_EQ(zopfli_lz77_optimal_run(data.data(), 0, data.size(), shared, model, &reused,
                                              zopfli_run_mode::search, nullptr, 0, nullptr),
                      zopfli_status::ok);
            EXPECT_TRUE(same_symbols(reused, parse_with(data, 0, data.size(), model, zopfli_run_mode::search,
                                                        nullptr)));
        }
    }
}

TEST(zopfli_optimal_parse, hands_its_finder_to_the_next_sub_block_without_changing_the_parse) {
    for (const bytes& data : mixed_inputs()) {
        const std::vector<std::size_t> cuts = {0, 2500, 2900, data.size() / 2, data.size()};
        zopfli_finder_slot slot;
        for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
            std::uint8_t kind = 0;
            if (k > 0) kind |= zopfli_neighbour_before;
            if (k + 2 < cuts.size()) kind |= zopfli_neighbour_after;
            const zopfli_lz77_store handed = parse_with(data, cuts[k], cuts[k + 1], nullptr,
                                                        zopfli_run_mode::search, nullptr, kind, &slot);
            // A sub-block longer than 258 bytes leaves a finder for its successor.
            EXPECT_EQ(slot.valid, k + 2 < cuts.size() && cuts[k + 1] - cuts[k] > 258) << k;
            EXPECT_TRUE(same_symbols(handed, parse_fixed(data, cuts[k], cuts[k + 1]))) << k;
        }
    }
}

// A finder saved for the next sub-block never outlives a failed compression in thread-local
// storage, where the next compression on the thread would read through it into the freed input: a
// slot belongs to one compression, is emptied by every failure, and hands its finder only to the
// sub-block of the same input that starts 258 bytes past it.
TEST(zopfli_optimal_parse, never_takes_over_a_finder_saved_for_another_place) {
    const bytes first = zopfli_test::random_bytes(210, 5000, 4);
    const bytes second = zopfli_test::random_bytes(211, 5000, 4);
    std::vector<std::uint32_t> path(1001);
    zopfli_lz77_store store;
    auto take_over = [&](const bytes& data, std::size_t instart, zopfli_finder_slot* slot) {
        return zopfli_lz77_optimal_run(data.data(), instart, instart + 1000, path, nullptr, &store,
                                       zopfli_run_mode::search, nullptr, zopfli_neighbour_before, slot);
    };
    for (const bool other_input : {true, false}) {
        zopfli_finder_slot slot;
        (void)parse_with(first, 0, 4000, nullptr, zopfli_run_mode::search, nullptr,
                         zopfli_neighbour_after, &slot);
        ASSERT_TRUE(slot.valid);
        // Another input, or the same input at another place.
        EXPECT_EQ(other_input ? take_over(second, 4000, &slot) : take_over(first, 3900, &slot),
                  zopfli_status::internal_fault);
        EXPECT_FALSE(slot.valid);
        EXPECT_EQ(slot.finder.tables.size(), 0u);
        // With the slot emptied, the same call builds its own finder.
        EXPECT_EQ(take_over(second, 4000, &slot), zopfli_status::ok);
        EXPECT_EQ(covered(store), 1000u);
    }
}

// Matches and runs are capped at the end of the sub-block, not of the input: else the cost and path
// writes would run past the sub-block's arrays.
TEST(zopfli_optimal_parse, keeps_every_match_inside_the_sub_block) {
    const zopfli_symbol_stats stats = uneven_costs();
    const std::vector<bytes> inputs = {bytes(20000, 0), zopfli_test::repeated_block(220, 50, 400)};
    for (const bytes& data : inputs) {
        for (const auto& [instart, inend] : std::vector<std::pair<std::size_t, std::size_t>>{
                 {100, 200}, {5000, 5300}, {9000, 9259}, {0, 2}, {12345, 12346}}) {
            EXPECT_EQ(covered(parse_fixed(data, instart, inend)), inend - instart);
            zopfli_match_cache cache;
            ASSERT_EQ(zopfli_match_cache_init(&cache, inend - instart), zopfli_status::ok);
            EXPECT_EQ(covered(parse_with(data, instart, inend, &stats, zopfli_run_mode::record, &cache)),
                      inend - instart);
            EXPECT_EQ(covered(parse_with(data, instart, inend, &stats, zopfli_run_mode::replay, &cache)),
                      inend - instart);
        }
    }
}

TEST(zopfli_optimal_parse, refuses_a_path_too_short_or_a_missing_cache) {
    const bytes data = zopfli_test::random_bytes(230, 100);
    std::vector<std::uint32_t> path(100);
    zopfli_lz77_store store;
    EXPECT_EQ(zopfli_lz77_optimal_run(data.data(), 0, 100, path, nullptr, &store, zopfli_run_mode::search,
                                      nullptr, 0, nullptr),
              zopfli_status::internal_fault);
    path.resize(101);
    EXPECT_EQ(zopfli_lz77_optimal_run(data.data(), 0, 100, path, nullptr, &store, zopfli_run_mode::replay,
                                      nullptr, 0, nullptr),
              zopfli_status::internal_fault);
    zopfli_match_cache empty;
    ASSERT_EQ(zopfli_match_cache_init(&empty, 100), zopfli_status::ok);
    EXPECT_EQ(zopfli_lz77_optimal_run(data.data(), 0, 100, path, nullptr, &store, zopfli_run_mode::replay,
                                      &empty, 0, nullptr),
              zopfli_status::internal_fault);
}

}  // namespace
