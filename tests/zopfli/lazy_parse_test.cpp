// The cheap parse: coverage, validity, its lazy decisions, the window before its range, and
// that it never reads past its data.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/zopfli/zopfli_test_support.h"
#include "zopfli/lazy_parse.h"

namespace {

using zopfli_test::bytes;

struct symbol {
    std::uint64_t pos;
    std::uint32_t length;  // 1 for a literal
    int dist_symbol;       // -1 for a literal
};

std::vector<symbol> parse(const unsigned char* data, std::uint64_t start, std::uint64_t end,
                          std::uint32_t level = 9) {
    const Zopflioptions o = zopfli_test::options_for_level(level);
    zopfli_lz77_store store;
    zopfli_lz77_store_init(&store, zopfli_store_kind::compact);
    EXPECT_EQ(zopfli_lz77_lazy(o, data, start, end, &store), zopfli_status::ok);
    std::vector<symbol> out;
    std::uint64_t pos = start;
    for (std::uint64_t i = 0; i < store.size; ++i) {
        const std::uint32_t len = zopfli_store_symbol_length(store, i);
        out.push_back({pos, len, store.dist_codes[i] == 0 ? -1 : store.dist_codes[i] - 1});
        pos += len;
    }
    return out;
}

const symbol* at(const std::vector<symbol>& symbols, std::uint64_t pos) {
    for (const symbol& s : symbols) {
        if (s.pos == pos) return &s;
    }
    return nullptr;
}

// Every match copies bytes that some distance of its distance symbol really holds, and the
// symbols cover the range exactly.
void expect_valid(const bytes& data, std::uint64_t start, std::uint64_t end,
                  const std::vector<symbol>& symbols) {
    std::uint64_t pos = start;
    for (const symbol& s : symbols) {
        ASSERT_EQ(s.pos, pos);
        ASSERT_LE(pos + s.length, end);
        if (s.dist_symbol >= 0) {
            bool found = false;
            for (std::uint32_t d = 1; d <= zopfli_max_distance && d <= pos && !found; ++d) {
                if (zopfli_dist_symbol(static_cast<int>(d)) != s.dist_symbol) continue;
                found = std::equal(data.begin() + static_cast<std::ptrdiff_t>(pos - d),
                                   data.begin() + static_cast<std::ptrdiff_t>(pos - d + s.length),
                                   data.begin() + static_cast<std::ptrdiff_t>(pos));
            }
            ASSERT_TRUE(found) << "no source for the match at " << pos;
        }
        pos += s.length;
    }
    EXPECT_EQ(pos, end);
}

TEST(zopfli_lazy_parse, produces_nothing_for_an_empty_range) {
    const bytes data = zopfli_test::random_bytes(1, 100);
    EXPECT_TRUE(parse(data.data(), 40, 40).empty());
}

TEST(zopfli_lazy_parse, covers_its_range_with_valid_matches) {
    const std::vector<bytes> inputs = {
        zopfli_test::random_bytes(2, 3000, 3), zopfli_test::run_heavy(3, 3000, 40),
        zopfli_test::text_like(4, 3000), zopfli_test::repeated_block(5, 700, 5),
        zopfli_test::random_bytes(6, 2000)};
    for (const bytes& data : inputs) {
        expect_valid(data, 0, data.size(), parse(data.data(), 0, data.size()));
        expect_valid(data, 1000, data.size() - 100, parse(data.data(), 1000, data.size() - 100));
    }
}

TEST(zopfli_lazy_parse, codes_a_long_run_as_one_literal_and_longest_matches) {
    bytes data(10000, 'q');
    const auto symbols = parse(data.data(), 0, data.size());
    ASSERT_EQ(symbols.size(), 1u + 38u + 1u);
    EXPECT_EQ(symbols[0].length, 1u);
    for (std::size_t i = 1; i <= 38; ++i) {
        EXPECT_EQ(symbols[i].length, 258u);
        EXPECT_EQ(symbols[i].dist_symbol, 0);
    }
    EXPECT_EQ(symbols.back().length, 10000u - 1 - 38 * 258);
}

// Unique filler with a 3-byte match planted at p (500 back, found by the near chain) and a
// 5-byte match at p + 1, `far` bytes back.
bytes lazy_fixture(std::uint64_t p, std::uint32_t far) {
    bytes data = zopfli_test::unique_triples(21, p + 100);
    const std::uint64_t q = p + 1 - far;
    const std::uint64_t r = p - 500;
    for (int k = 0; k < 5; ++k) data[p + 1 + k] = data[q + k];
    data[r + 1] = data[q];
    data[r + 2] = data[q + 1];
    data[p] = data[r];
    return data;
}

TEST(zopfli_lazy_parse, discounts_far_short_matches_in_the_lazy_step) {
    for (const std::uint32_t far : {5000u, 100u}) {
        const std::uint64_t p = 6000;
        const bytes data = lazy_fixture(p, far);
        // The fixture holds what it should.
        const auto at_p = zopfli_test::brute_force_matches(data, 0, p, data.size());
        const auto at_next = zopfli_test::brute_force_matches(data, 0, p + 1, data.size());
        ASSERT_FALSE(at_p.empty());
        ASSERT_EQ(at_p.back(), (zopfli_test::match{3, 500}));
        ASSERT_FALSE(at_next.empty());
        ASSERT_EQ(at_next.back().first, 5u);
        ASSERT_EQ(at_next.back().second, far);

        const auto symbols = parse(data.data(), 0, data.size());
        expect_valid(data, 0, data.size(), symbols);
        const symbol* s = at(symbols, p);
        ASSERT_NE(s, nullptr);
        if (far == 5000) {
            // The 5-byte match counts as 4, not more than 3 + 1: the held match is emitted.
            EXPECT_EQ(s->length, 3u);
        } else {
            EXPECT_EQ(s->length, 1u);
            const symbol* next = at(symbols, p + 1);
            ASSERT_NE(next, nullptr);
            EXPECT_EQ(next->length, 5u);
            EXPECT_EQ(next->dist_symbol, zopfli_dist_symbol(100));
        }
    }
}

TEST(zopfli_lazy_parse, takes_long_matches_at_once_at_level_3) {
    // A 60-byte match at p (from 500) and a 100-byte one at p + 1 (from 1500).
    const std::uint64_t p = 3000;
    bytes data = zopfli_test::unique_triples(22, 4000);
    const auto x = static_cast<unsigned char>(data[1499] ^ 0x55);
    data[p] = x;
    std::copy(data.begin() + 1500, data.begin() + 1600, data.begin() + static_cast<std::ptrdiff_t>(p + 1));
    data[500] = x;
    std::copy(data.begin() + 1500, data.begin() + 1559, data.begin() + 501);
    ASSERT_EQ(zopfli_test::brute_force_matches(data, 0, p, data.size()).back(), (zopfli_test::match{60, 2500}));
    ASSERT_EQ(zopfli_test::brute_force_matches(data, 0, p + 1, data.size()).back(), (zopfli_test::match{100, 1501}));
    const auto lazy = parse(data.data(), 0, data.size(), 9);
    const auto eager = parse(data.data(), 0, data.size(), 3);
    expect_valid(data, 0, data.size(), lazy);
    expect_valid(data, 0, data.size(), eager);
    ASSERT_NE(at(eager, p), nullptr);
    EXPECT_EQ(at(eager, p)->length, 60u);
    ASSERT_NE(at(lazy, p), nullptr);
    EXPECT_EQ(at(lazy, p)->length, 1u);
    ASSERT_NE(at(lazy, p + 1), nullptr);
    EXPECT_EQ(at(lazy, p + 1)->length, 100u);
}

TEST(zopfli_lazy_parse, finds_matches_in_the_master_block_before_its_range) {
    const bytes data = zopfli_test::repeated_block(23, 2000, 2);
    const auto second = parse(data.data(), 2000, 4000);
    expect_valid(data, 2000, 4000, second);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second[0].length, 258u);
    EXPECT_EQ(second[0].dist_symbol, zopfli_dist_symbol(2000));
}

// The parse never reads a 32-bit word that runs past the end of its data, even by a byte or two.
// The data here end exactly where their allocation ends, so the sanitizers see any such read.
TEST(zopfli_lazy_parse, never_reads_past_the_end_of_its_data) {
    for (std::size_t n = 1; n <= 48; ++n) {
        const bytes pattern = zopfli_test::random_bytes(static_cast<std::uint32_t>(n), n, 2);
        std::unique_ptr<unsigned char[]> exact(new unsigned char[n]);
        std::copy(pattern.begin(), pattern.end(), exact.get());
        expect_valid(pattern, 0, n, parse(exact.get(), 0, n));
        if (n > 4) expect_valid(pattern, 3, n, parse(exact.get(), 3, n));
    }
}

}  // namespace
