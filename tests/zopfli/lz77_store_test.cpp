// The LZ77 store, its two kinds, histograms and the DEFLATE symbol functions.
#include <gtest/gtest.h>

#include "tests/zopfli/zopfli_test_support.h"
#include "zopfli/lz77_store.h"

namespace {

// RFC 1951, 3.2.5: base distance of each distance symbol.
constexpr int dist_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                               193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};

// The reference symbol for each distance d is the largest s whose base is at most d, found by
// stepping down from 29. The search always stops because dist_base[0] is 1. Symbols 0 to 3 take no
// extra bits, and from symbol 4 on each pair of symbols shares s/2 - 1 bits. For example, d = 5
// gives s = 4 with 1 extra bit and value 0, and d = 32768 gives s = 29 (base 24577) with 13 extra
// bits and value 8191.
TEST(zopfli_symbols, map_every_distance_to_its_rfc_symbol_and_extra_bits) {
    for (int d = 1; d <= 32768; ++d) {
        int s = 29;
        while (dist_base[s] > d) --s;
        const int extra = s < 4 ? 0 : s / 2 - 1;
        ASSERT_EQ(zopfli_dist_symbol(d), s) << d;
        ASSERT_EQ(zopfli_dist_extra_bits(d), extra) << d;
        ASSERT_EQ(zopfli_dist_extra_bits_value(d), d - dist_base[s]) << d;
    }
}

TEST(zopfli_symbols, map_every_length_into_its_symbol_range) {
    for (int len = 3; len <= 258; ++len) {
        const int s = zopfli_length_symbol(len);
        ASSERT_GE(s, 257);
        ASSERT_LE(s, 285);
        // The extra-bit count read from the length must agree with the count read from its symbol,
        // and the extra value must fit in that many bits.
        ASSERT_EQ(zopfli_length_extra_bits(len), zopfli_length_symbol_extra_bits(s));
        ASSERT_LT(zopfli_length_extra_bits_value(len), 1 << zopfli_length_extra_bits(len));
        if (len > 3) {
            const int prev = zopfli_length_symbol(len - 1);
            // Symbols cover consecutive lengths: a new symbol starts with extra value 0.
            ASSERT_TRUE(prev == s || (prev + 1 == s && zopfli_length_extra_bits_value(len) == 0)) << len;
        }
    }
    // Length 257 is the top of symbol 284's range, but 258 has a symbol of its own.
    EXPECT_EQ(zopfli_length_symbol(258), 285);
    EXPECT_EQ(zopfli_length_symbol(257), 284);
}

// A compact match packs the length into value and stores the distance as symbol plus one.
// Distances len * 100 run from 300 to 25800, all within the window.
TEST(zopfli_lz77_store, keeps_match_lengths_in_the_compact_kind) {
    zopfli_lz77_store store;
    zopfli_lz77_store_init(&store, zopfli_store_kind::compact);
    for (int len = 3; len <= 258; ++len) {
        const zopfli_compact_match m = zopfli_compact_from_match(len, len * 100);
        ASSERT_EQ(zopfli_store_lit_len_dist(m.value, m.dist_code, &store), zopfli_status::ok);
        EXPECT_EQ(zopfli_compact_length(m.value), len);
        // The plus one leaves dist_code 0 for literals, as the 'x' below uses.
        EXPECT_EQ(m.dist_code, zopfli_dist_symbol(len * 100) + 1);
    }
    ASSERT_EQ(zopfli_store_lit_len_dist('x', 0, &store), zopfli_status::ok);
    // The 256 matches for lengths 3 to 258 plus one literal make 257 symbols. A match reports its
    // length as its symbol length, and a literal reports 1.
    EXPECT_EQ(store.size, 257u);
    EXPECT_EQ(zopfli_store_symbol_length(store, 0), 3u);
    EXPECT_EQ(zopfli_store_symbol_length(store, 255), 258u);
    EXPECT_EQ(zopfli_store_symbol_length(store, 256), 1u);
}

// A default store refuses compact symbols, and a compact store refuses full ones. Full symbols are
// also refused for the end code 256 as a literal, lengths 2 and 259 outside 3 to 258, and distance
// 32769 past the window. Compact symbols are refused for litlen 286 past the alphabet and distance
// code 31, which would be symbol 30.
TEST(zopfli_lz77_store, refuses_symbols_deflate_cannot_code) {
    zopfli_lz77_store full;
    EXPECT_EQ(zopfli_store_full_symbol(256, 0, &full), zopfli_status::internal_fault);
    EXPECT_EQ(zopfli_store_full_symbol(2, 1, &full), zopfli_status::internal_fault);
    EXPECT_EQ(zopfli_store_full_symbol(259, 1, &full), zopfli_status::internal_fault);
    EXPECT_EQ(zopfli_store_full_symbol(10, 32769, &full), zopfli_status::internal_fault);
    EXPECT_EQ(zopfli_store_lit_len_dist('a', 0, &full), zopfli_status::internal_fault);
    zopfli_lz77_store compact;
    zopfli_lz77_store_init(&compact, zopfli_store_kind::compact);
    EXPECT_EQ(zopfli_store_lit_len_dist(286, 1, &compact), zopfli_status::internal_fault);
    EXPECT_EQ(zopfli_store_lit_len_dist(257, 31, &compact), zopfli_status::internal_fault);
    EXPECT_EQ(zopfli_store_full_symbol('a', 0, &compact), zopfli_status::internal_fault);
    // A refused call adds nothing to either store.
    EXPECT_EQ(full.size + compact.size, 0u);
}

// Length 3 maps to symbol 257 and distance 1 to symbol 0. Length 258 maps to 285 and distance
// 32768 to 29. Length 10 maps to 264 and distance 5 to 4.
TEST(zopfli_lz77_store, histograms_count_symbols_with_one_end_code) {
    const zopfli_lz77_store full =
        zopfli_test::full_store({{'a', 0}, {'a', 0}, {3, 1}, {258, 32768}, {10, 5}, {'b', 0}});
    zopfli_ll_counts ll;
    zopfli_d_counts d;
    zopfli_lz77_histogram(full, 0, full.size, &ll, &d);
    EXPECT_EQ(ll['a'], 2u);
    EXPECT_EQ(ll['b'], 1u);
    // The end code 256 is counted once per histogram, although no symbol stored it.
    EXPECT_EQ(ll[256], 1u);
    EXPECT_EQ(ll[257], 1u);
    EXPECT_EQ(ll[285], 1u);
    EXPECT_EQ(ll[264], 1u);
    EXPECT_EQ(d[0], 1u);
    EXPECT_EQ(d[29], 1u);
    EXPECT_EQ(d[4], 1u);
    // The distance array has slots past the 30 RFC codes, and they stay zero.
    EXPECT_EQ(d[30] + d[31], 0u);
    // A range sees only its own symbols.
    zopfli_lz77_histogram(full, 2, 4, &ll, &d);
    EXPECT_EQ(ll['a'], 0u);
    EXPECT_EQ(ll[257] + ll[285] + ll[256], 3u);

    zopfli_lz77_store compact;
    zopfli_lz77_store_init(&compact, zopfli_store_kind::compact);
    const zopfli_compact_match m = zopfli_compact_from_match(258, 32768);
    ASSERT_EQ(zopfli_store_lit_len_dist(m.value, m.dist_code, &compact), zopfli_status::ok);
    ASSERT_EQ(zopfli_store_lit_len_dist('a', 0, &compact), zopfli_status::ok);
    // A compact store yields the same histogram symbols as a full one.
    zopfli_lz77_histogram(compact, 0, compact.size, &ll, &d);
    EXPECT_EQ(ll[285], 1u);
    EXPECT_EQ(ll['a'], 1u);
    EXPECT_EQ(ll[256], 1u);
    EXPECT_EQ(d[29], 1u);
}

TEST(zopfli_lz77_store, copies_are_exact_and_independent) {
    zopfli_lz77_store src = zopfli_test::full_store({{'a', 0}, {7, 3}, {'z', 0}});
    zopfli_lz77_store dest = zopfli_test::full_store({{'q', 0}});
    ASSERT_EQ(zopfli_lz77_store_copy(src, &dest), zopfli_status::ok);
    // The copy replaces dest's earlier 'q' instead of appending to it.
    ASSERT_EQ(dest.size, 3u);
    // Changing src after the copy must leave dest untouched.
    src.litlens[0] = 'b';
    EXPECT_EQ(dest.litlens[0], 'a');
    EXPECT_EQ(dest.litlens[1], 7);
    EXPECT_EQ(dest.dists[1], 3);
    zopfli_lz77_store compact;
    zopfli_lz77_store_init(&compact, zopfli_store_kind::compact);
    // Copying from a compact store is refused.
    EXPECT_EQ(zopfli_lz77_store_copy(compact, &dest), zopfli_status::internal_fault);
}

TEST(zopfli_lz77_store, verifies_matches_against_the_bytes_they_copy) {
    const zopfli_test::bytes data = {'a', 'b', 'a', 'b', 'a', 'b', 'c'};
    // The arguments trace as position, distance, length. From position 2 at distance 2, "abab"
    // repeats data[0, 4).
    EXPECT_EQ(zopfli_verify_len_dist(data.data(), data.size(), 2, 2, 4), zopfli_status::ok);
    // With length 5, data[6] = 'c' differs from data[4] = 'a'.
    EXPECT_EQ(zopfli_verify_len_dist(data.data(), data.size(), 2, 2, 5), zopfli_status::internal_fault);
    // Distance 3 from position 2 would start before the input.
    EXPECT_EQ(zopfli_verify_len_dist(data.data(), data.size(), 2, 3, 3), zopfli_status::internal_fault);
    // Position 6 with length 2 reaches past the 7 bytes.
    EXPECT_EQ(zopfli_verify_len_dist(data.data(), data.size(), 6, 1, 2), zopfli_status::internal_fault);
}

}  // namespace
