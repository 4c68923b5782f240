// The binary-tree match finder against a brute-force search, and its run and hint variants and
// skips against the plain search.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/zopfli/zopfli_test_support.h"
#include "zopfli/bt_matchfinder.h"

namespace {

using zopfli_test::bytes;
using zopfli_test::match;

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the fixtures shrink, so fewer positions go through the brute-force
// comparison.
constexpr std::size_t fixture_size = 1200;
#else
constexpr std::size_t fixture_size = 3000;
#endif

// The list holds lengths and distances interleaved, and count is the number of values, not of
// pairs; i + 1 < count drops an unpaired trailing value.
std::vector<match> pairs_of(const zopfli_match_list& list, std::uint32_t count) {
    std::vector<match> out;
    for (std::uint32_t i = 0; i + 1 < count; i += 2) out.emplace_back(list[i], list[i + 1]);
    return out;
}

// Equal state means the same cursor, count and node, tables of the same size, and identical uint32
// table contents compared byte for byte.
bool same_state(const zopfli_bt_matchfinder& a, const zopfli_bt_matchfinder& b) {
    return a.cursor == b.cursor && a.count == b.count && a.node == b.node &&
           a.tables.size() == b.tables.size() &&
           std::memcmp(a.tables.data(), b.tables.data(), a.tables.size() * sizeof(std::uint32_t)) == 0;
}

// How a position is searched: always plainly, or with the run and hint variants wherever the
// previous position allows them (as the optimal parse does).
enum class search_kind { plain, variants };

// Searches every position of data[begin, end) and compares each list with the brute-force
// one; with variants, a plain finder runs alongside and both must stay in the same state.
void check_against_brute_force(const bytes& data, std::size_t begin, std::size_t end, search_kind kind) {
    // Both finders see only data[begin, end), so a begin above 0 checks that nothing before it is
    // ever matched.
    zopfli_bt_matchfinder mf;
    zopfli_bt_matchfinder plain;
    ASSERT_EQ(zopfli_bt_matchfinder_init(&mf, data.data() + begin, data.data() + end), zopfli_status::ok);
    ASSERT_EQ(zopfli_bt_matchfinder_init(&plain, data.data() + begin, data.data() + end), zopfli_status::ok);
    zopfli_match_list list;
    zopfli_match_list plain_list;
    std::vector<match> previous;
    int variants_used = 0;
    for (std::size_t p = begin; p < end; ++p) {
        std::uint32_t n = 0;
        // The run search is chosen whenever the byte repeats its predecessor.
        const bool in_run = p > begin && data[p] == data[p - 1];
        // If the previous position's last pair had length 258 at distance D, bytes p to p + 256
        // already equal those D back; checking byte p + 257 extends that to a full 258-byte match,
        // and only then is the hint search with D used.
        const bool hint = !previous.empty() && previous.back().first == 258 && end - p >= 258 &&
                          data[p + 257] == data[p + 257 - previous.back().second];
        if (kind == search_kind::variants && hint) {
            n = zopfli_bt_matchfinder_get_matches_hint(&mf, &list, previous.back().second);
            ++variants_used;
        } else if (kind == search_kind::variants && in_run) {
            n = zopfli_bt_matchfinder_get_matches_rle(&mf, &list);
            ++variants_used;
        } else {
            n = zopfli_bt_matchfinder_get_matches(&mf, &list);
        }
        const auto got = pairs_of(list, n);
        ASSERT_EQ(got, zopfli_test::brute_force_matches(data, begin, p, end)) << "position " << p;
        // The plain finder is advanced once per position too, so after each variant call both
        // finders must hold identical state and give the same list.
        if (kind == search_kind::variants) {
            const std::uint32_t m = zopfli_bt_matchfinder_get_matches(&plain, &plain_list);
            ASSERT_TRUE(same_state(mf, plain)) << "position " << p;
            ASSERT_EQ(pairs_of(plain_list, m), got);
        }
        // Each position's list feeds the next position's hint check.
        previous = got;
    }
    if (kind == search_kind::variants) {
        // The fixture must have reached a run or hint search at least once, or the comparison
        // covered plain searches only.
        EXPECT_GT(variants_used, 0);
    }
}

struct fixture {
    const char* name;
    bytes data;
};

// Two- and three-symbol data give many short matches, the runs exercise the run search, and the
// 300-byte block repeated fixture_size / 300 times can reach the 258 maximum that enables the hint
// search.
std::vector<fixture> fixtures() {
    return {
        {"two symbols", zopfli_test::random_bytes(31, fixture_size, 2)},
        {"three symbols", zopfli_test::random_bytes(32, fixture_size, 3)},
        {"short runs", zopfli_test::run_heavy(33, fixture_size, 12, 3)},
        {"long runs", zopfli_test::run_heavy(34, fixture_size, 400, 3)},
        {"repeated block", zopfli_test::repeated_block(35, 300, fixture_size / 300)},
        {"text", zopfli_test::text_like(36, fixture_size)},
    };
}

TEST(zopfli_bt_matchfinder, reports_the_nearest_match_of_every_length_a_brute_force_search_finds) {
    for (const fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        check_against_brute_force(f.data, 0, f.data.size(), search_kind::plain);
        // A finder that starts inside the data never looks before its start.
        check_against_brute_force(f.data, 100, f.data.size() - 50, search_kind::plain);
    }
}

TEST(zopfli_bt_matchfinder, run_and_hint_searches_match_the_plain_search_and_state) {
    for (const fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        check_against_brute_force(f.data, 0, f.data.size(), search_kind::variants);
    }
}

// Skipping step positions must leave the same state as step plain searches; the steps add up to 1
// + 7 + 300 + 600 = 908 positions, within both fixture sizes.
TEST(zopfli_bt_matchfinder, skipping_leaves_the_state_of_as_many_searches) {
    for (const fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        const unsigned char* d = f.data.data();
        zopfli_bt_matchfinder searched;
        zopfli_bt_matchfinder skipped;
        ASSERT_EQ(zopfli_bt_matchfinder_init(&searched, d, d + f.data.size()), zopfli_status::ok);
        ASSERT_EQ(zopfli_bt_matchfinder_init(&skipped, d, d + f.data.size()), zopfli_status::ok);
        zopfli_match_list list;
        for (std::size_t step : {1u, 7u, 300u, 600u}) {
            for (std::size_t k = 0; k < step; ++k) (void)zopfli_bt_matchfinder_get_matches(&searched, &list);
            zopfli_bt_matchfinder_skip(&skipped, step);
            ASSERT_TRUE(same_state(searched, skipped)) << "after " << step;
        }
    }
}

TEST(zopfli_bt_matchfinder, stepping_over_a_run_equals_skipping_it) {
    // 600 random bytes, a 2000-byte run of 'r' at positions 600 to 2599, then 600 more random
    // bytes.
    bytes data = zopfli_test::random_bytes(37, 600);
    data.insert(data.end(), 2000, 'r');
    const bytes tail = zopfli_test::random_bytes(38, 600);
    data.insert(data.end(), tail.begin(), tail.end());
    const unsigned char* d = data.data();
    zopfli_bt_matchfinder a;
    zopfli_bt_matchfinder b;
    ASSERT_EQ(zopfli_bt_matchfinder_init(&a, d, d + data.size()), zopfli_status::ok);
    ASSERT_EQ(zopfli_bt_matchfinder_init(&b, d, d + data.size()), zopfli_status::ok);
    // Up to and including the run's second byte, then every position that still has 258 run
    // bytes after it.
    zopfli_bt_matchfinder_skip(&a, 602);
    zopfli_bt_matchfinder_skip(&b, 602);
    // 1740 positions, 602 to 2341; the last, 2341, is followed by 2342 to 2599, exactly 258 run
    // bytes. skip_run over them must end in the same state as the plain skip.
    zopfli_bt_matchfinder_skip(&a, 2000 - 2 - 258);
    zopfli_bt_matchfinder_skip_run(&b, 2000 - 2 - 258);
    ASSERT_TRUE(same_state(a, b));
}

TEST(zopfli_bt_matchfinder, reports_nothing_at_the_first_and_the_last_two_positions) {
    const bytes data(100, 'z');
    zopfli_bt_matchfinder mf;
    ASSERT_EQ(zopfli_bt_matchfinder_init(&mf, data.data(), data.data() + data.size()), zopfli_status::ok);
    zopfli_match_list list;
    // In 100 equal bytes, position 0 has nothing before it, so no matches, yet the cursor still
    // moves on by one.
    EXPECT_EQ(zopfli_bt_matchfinder_get_matches(&mf, &list), 0u);
    EXPECT_EQ(mf.cursor, data.data() + 1);
    zopfli_bt_matchfinder_skip(&mf, 96);
    // At position 97 three bytes remain, the shortest match, so the list is a single length-3
    // match at distance 1.
    EXPECT_EQ(pairs_of(list, zopfli_bt_matchfinder_get_matches(&mf, &list)), (std::vector<match>{{3, 1}}));
    // Positions 98 and 99 have fewer than three bytes left: both searches report nothing and the
    // cursor stays at 98, so repeated calls do not advance it.
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(zopfli_bt_matchfinder_get_matches(&mf, &list), 0u);
        EXPECT_EQ(zopfli_bt_matchfinder_get_matches_rle(&mf, &list), 0u);
        EXPECT_EQ(mf.cursor, data.data() + 98);
    }
}

TEST(zopfli_bt_matchfinder, keeps_distance_32768_outside_the_window) {
    // Ten bytes are copied to position 32768 from dist back; with 32768 no match is expected, with
    // 32767 exactly one of length 10 at that distance.
    for (const std::uint32_t dist : {32768u, 32767u}) {
        bytes data = zopfli_test::unique_triples(39, 32768 + 40);
        const std::size_t p = 32768;
        std::copy(data.begin() + static_cast<std::ptrdiff_t>(p - dist),
                  data.begin() + static_cast<std::ptrdiff_t>(p - dist + 10),
                  data.begin() + static_cast<std::ptrdiff_t>(p));
        zopfli_bt_matchfinder mf;
        ASSERT_EQ(zopfli_bt_matchfinder_init(&mf, data.data(), data.data() + data.size()), zopfli_status::ok);
        zopfli_bt_matchfinder_skip(&mf, p);
        zopfli_match_list list;
        const auto got = pairs_of(list, zopfli_bt_matchfinder_get_matches(&mf, &list));
        if (dist == 32768) {
            EXPECT_TRUE(got.empty());
        } else {
            EXPECT_EQ(got, (std::vector<match>{{10, 32767}}));
        }
    }
}

// A skip of 80 over 50 bytes, and a further run skip, stop the cursor at the end; searches there
// report nothing.
TEST(zopfli_bt_matchfinder, never_steps_past_the_end) {
    const bytes data = zopfli_test::random_bytes(41, 50, 2);
    zopfli_bt_matchfinder mf;
    ASSERT_EQ(zopfli_bt_matchfinder_init(&mf, data.data(), data.data() + data.size()), zopfli_status::ok);
    zopfli_bt_matchfinder_skip(&mf, 80);
    EXPECT_EQ(mf.cursor, data.data() + data.size());
    zopfli_bt_matchfinder_skip_run(&mf, 5);
    EXPECT_EQ(mf.cursor, data.data() + data.size());
    zopfli_match_list list;
    EXPECT_EQ(zopfli_bt_matchfinder_get_matches(&mf, &list), 0u);
    EXPECT_EQ(zopfli_bt_matchfinder_get_matches_rle(&mf, &list), 0u);
}

// A copy taken after 1000 skips must equal the original and then return the same 500 lists, each
// finder advancing on its own.
TEST(zopfli_bt_matchfinder, copies_are_independent) {
    const bytes data = zopfli_test::random_bytes(40, 2000, 4);
    zopfli_bt_matchfinder mf;
    zopfli_bt_matchfinder copy;
    ASSERT_EQ(zopfli_bt_matchfinder_init(&mf, data.data(), data.data() + data.size()), zopfli_status::ok);
    zopfli_bt_matchfinder_skip(&mf, 1000);
    ASSERT_EQ(zopfli_bt_matchfinder_copy(mf, &copy), zopfli_status::ok);
    ASSERT_TRUE(same_state(mf, copy));
    zopfli_match_list a;
    zopfli_match_list b;
    for (int k = 0; k < 500; ++k) {
        const std::uint32_t n = zopfli_bt_matchfinder_get_matches(&mf, &a);
        ASSERT_EQ(pairs_of(b, zopfli_bt_matchfinder_get_matches(&copy, &b)), pairs_of(a, n));
    }
}

}  // namespace
