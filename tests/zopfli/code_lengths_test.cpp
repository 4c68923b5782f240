// Length-limited code lengths, canonical codes, the distance patch and the count smoothers.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "zopfli/code_lengths.h"
#include "zopfli/count_smoothing.h"

namespace {

std::vector<std::uint32_t> lengths_of(const std::vector<std::uint64_t>& counts, int maxbits) {
    // Filled with 99 so that any entry the function leaves unwritten shows up in the comparisons.
    std::vector<std::uint32_t> lengths(counts.size(), 99);
    EXPECT_EQ(zopfli_length_limited_code_lengths(counts, maxbits, lengths), zopfli_status::ok);
    return lengths;
}

// Kraft sum scaled by 2^15: exactly 2^15 for a complete code.
std::uint64_t kraft_scaled(const std::vector<std::uint32_t>& lengths) {
    // Valid only for lengths up to 15; two 1-bit codes give 2 × 2^14 = 2^15, a complete code.
    std::uint64_t sum = 0;
    for (const std::uint32_t l : lengths) {
        if (l != 0) sum += std::uint64_t{1} << (15 - l);
    }
    return sum;
}

// Total bits to code every occurrence: the sum of count × length.
std::uint64_t cost(const std::vector<std::uint64_t>& counts, const std::vector<std::uint32_t>& lengths) {
    std::uint64_t c = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) c += counts[i] * lengths[i];
    return c;
}

// The cheapest total over every assignment of lengths 1..maxbits to the used symbols whose
// Kraft sum is at most 1.
std::uint64_t brute_force_cost(const std::vector<std::uint64_t>& counts, int maxbits) {
    // Zero counts are dropped first; with at most one used symbol the answer is its count, one bit
    // per occurrence, or 0 when none is used.
    std::vector<std::uint64_t> used;
    for (const auto c : counts) {
        if (c != 0) used.push_back(c);
    }
    if (used.size() <= 1) return std::accumulate(used.begin(), used.end(), std::uint64_t{0});
    std::uint64_t best = UINT64_MAX;
    // Lengths start all at 1 and are enumerated like an odometer over 1..maxbits, at most 5^7 =
    // 78125 assignments for the sizes tested below.
    std::vector<int> l(used.size(), 1);
    for (;;) {
        std::uint64_t kraft = 0;
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < used.size(); ++i) {
            kraft += std::uint64_t{1} << (maxbits - l[i]);
            total += used[i] * static_cast<std::uint64_t>(l[i]);
        }
        // Kraft sum scaled by 2^maxbits: an assignment is a valid prefix code when the sum is at
        // most 2^maxbits.
        if (kraft <= (std::uint64_t{1} << maxbits)) best = std::min(best, total);
        // Digits at maxbits wrap to 1 and carry into the next; once every digit has wrapped, all
        // assignments have been visited.
        std::size_t k = 0;
        while (k < l.size() && l[k] == maxbits) l[k++] = 1;
        if (k == l.size()) break;
        ++l[k];
    }
    return best;
}

TEST(zopfli_code_lengths, gives_the_examples_their_lengths) {
    struct row {
        std::vector<std::uint64_t> counts;
        int maxbits;
        std::vector<std::uint32_t> expected;
    };
    // Two used symbols get one bit each; a single used symbol still gets one bit; no used symbol
    // gives all zeros; counts 1, 1, 2 give the Huffman lengths 2, 2, 1.
    const std::vector<row> rows = {
        {{5, 0, 0, 7}, 15, {1, 0, 0, 1}},
        {{0, 0, 9, 0}, 15, {0, 0, 1, 0}},
        {{0, 0, 0}, 15, {0, 0, 0}},
        {{1, 1, 2}, 15, {2, 2, 1}},
    };
    for (const row& r : rows) EXPECT_EQ(lengths_of(r.counts, r.maxbits), r.expected);
}

// 2^8 = 256 < 288, so some codes need 9 bits; with a codes of 8 bits and b of 9, a + b = 288 and
// 2a + b = 512 give a = 224, b = 64, a complete code.
TEST(zopfli_code_lengths, codes_288_equal_counts_in_8_and_9_bits) {
    const std::vector<std::uint64_t> counts(288, 1);
    const auto lengths = lengths_of(counts, 15);
    EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 8u), 224);
    EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 9u), 64);
}

// 40 used symbols do not fit in 5 bits (2^5 = 32) but do in 7 (128); a limit of 16 is refused
// outright, and so are 289 counts at 15 bits although 2^15 codes could hold them.
TEST(zopfli_code_lengths, refuses_more_symbols_than_the_limit_can_code) {
    const std::vector<std::uint64_t> counts(40, 3);
    std::vector<std::uint32_t> lengths(40);
    EXPECT_EQ(zopfli_length_limited_code_lengths(counts, 5, lengths), zopfli_status::internal_fault);
    EXPECT_EQ(zopfli_length_limited_code_lengths(counts, 7, lengths), zopfli_status::ok);
    EXPECT_EQ(zopfli_length_limited_code_lengths(counts, 16, lengths), zopfli_status::internal_fault);
    const std::vector<std::uint64_t> too_many(289, 1);
    std::vector<std::uint32_t> room(289);
    EXPECT_EQ(zopfli_length_limited_code_lengths(too_many, 15, room), zopfli_status::internal_fault);
}

TEST(zopfli_code_lengths, are_complete_and_within_the_limit_for_skewed_counts) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 300; ++trial) {
        // Random alphabets of 2 to 288 symbols with about one zero count in five; even trials grow
        // counts like Fibonacci numbers capped at 2^30, odd trials draw 1 to 1000.
        const std::size_t n = 2 + rng() % 287;
        std::vector<std::uint64_t> counts(n);
        // Fibonacci-like growth forces codes far beyond the limit without it.
        std::uint64_t a = 1;
        std::uint64_t b = 1;
        for (auto& c : counts) {
            if (rng() % 5 == 0) {
                c = 0;
                continue;
            }
            c = trial % 2 == 0 ? a : 1 + rng() % 1000;
            const std::uint64_t next = a + b;
            a = b;
            b = std::min<std::uint64_t>(next, 1u << 30);
        }
        // Symbols 0 and 1 are forced non-zero, so at least two are used and the code must be
        // complete, with a Kraft sum of exactly 2^15.
        counts[0] = counts[0] == 0 ? 1 : counts[0];
        counts[1] = counts[1] == 0 ? 2 : counts[1];
        const int maxbits = trial % 3 == 0 ? 7 : 15;
        // Under a 7-bit limit, alphabets over 128 symbols are skipped; n bounds the used count
        // from above.
        if (n > (std::size_t{1} << maxbits)) continue;
        const auto lengths = lengths_of(counts, maxbits);
        EXPECT_EQ(kraft_scaled(lengths), 1u << 15) << "trial " << trial;
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_LE(lengths[i], static_cast<std::uint32_t>(maxbits));
            // Only used symbols get codes, and every used symbol gets one.
            EXPECT_EQ(lengths[i] == 0, counts[i] == 0);
        }
    }
}

// Alphabets of 1 to 7 symbols with limits of 2 to 5 bits; the total must equal the cheapest
// brute-force assignment, not just be valid. Even trials draw counts 1 to 5, odd ones 1 to 500.
TEST(zopfli_code_lengths, cost_what_a_brute_force_search_finds_on_small_alphabets) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 400; ++trial) {
        const std::size_t n = 1 + rng() % 7;
        const int maxbits = 2 + static_cast<int>(rng() % 4);
        std::vector<std::uint64_t> counts(n);
        for (auto& c : counts) c = rng() % 3 == 0 ? 0 : 1 + rng() % (trial % 2 == 0 ? 5 : 500);
        const std::size_t used = static_cast<std::size_t>(std::count_if(counts.begin(), counts.end(), [](auto c) { return c != 0; }));
        if (used > (std::size_t{1} << maxbits)) continue;
        const auto lengths = lengths_of(counts, maxbits);
        EXPECT_EQ(cost(counts, lengths), brute_force_cost(counts, maxbits)) << "trial " << trial;
    }
}

TEST(zopfli_canonical_codes, follow_the_rfc_example) {
    // RFC 1951, 3.2.2: lengths (3, 3, 3, 3, 3, 2, 4, 4) for A..H.
    const std::vector<std::uint32_t> lengths = {3, 3, 3, 3, 3, 2, 4, 4};
    std::vector<std::uint32_t> codes(8);
    ASSERT_EQ(zopfli_lengths_to_symbols(lengths, 15, codes), zopfli_status::ok);
    // The 2-bit code 00 goes to F, then the 3-bit codes 010 to 110 go to A to E in order, and 1110
    // and 1111 to G and H.
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{0b010, 0b011, 0b100, 0b101, 0b110, 0b00, 0b1110, 0b1111}));
    // A 3-bit limit is refused while a length of 4 is present.
    EXPECT_EQ(zopfli_lengths_to_symbols(lengths, 3, codes), zopfli_status::internal_fault);
}

TEST(zopfli_distance_patch, leaves_at_least_two_codes) {
    struct row {
        std::vector<int> used;
        std::vector<int> coded;
    };
    // Each row lists the symbols given a length and those expected coded afterwards: none, or only
    // 0, gains 0 and 1; only 7 gains 0; two used symbols are left as they are.
    const std::vector<row> rows = {{{}, {0, 1}}, {{0}, {0, 1}}, {{7}, {0, 7}}, {{3, 9}, {3, 9}}};
    for (const row& r : rows) {
        zopfli_d_lengths d{};
        for (int s : r.used) d[s] = 4;
        zopfli_patch_distance_codes(&d);
        std::vector<int> coded;
        for (int s = 0; s < 32; ++s) {
            if (d[s] != 0) coded.push_back(s);
        }
        EXPECT_EQ(coded, r.coded);
    }
}

TEST(zopfli_count_smoothing, flattens_nearly_equal_counts_and_keeps_used_symbols_coded) {
    // The first six counts lie within 2 of 20 and must all become 20; the lone 1s at 6 and 8 and
    // the 300 at 11 are used symbols that must stay non-zero in both forms, the 300 unchanged.
    std::vector<std::uint64_t> counts = {20, 21, 19, 20, 22, 20, 1, 0, 1, 0, 0, 300};
    std::vector<std::uint64_t> exit_form = counts;
    ASSERT_EQ(zopfli_optimize_huffman_for_rle(counts), zopfli_status::ok);
    EXPECT_EQ((std::vector<std::uint64_t>(counts.begin(), counts.begin() + 6)),
              (std::vector<std::uint64_t>(6, 20)));
    ASSERT_EQ(zopfli_optimize_huffman_for_rle_exit(exit_form), zopfli_status::ok);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (i == 6 || i == 8 || i == 11) {
            EXPECT_NE(counts[i], 0u) << i;
            EXPECT_NE(exit_form[i], 0u) << i;
        }
    }
    EXPECT_EQ(counts[11], 300u);
    EXPECT_EQ(exit_form[11], 300u);
}

TEST(zopfli_count_smoothing, leaves_runs_long_enough_for_repeat_codes_alone) {
    // Four zeros among small counts are smoothed away; five are a run the header codes cheaply.
    for (const int zeros : {4, 5}) {
        std::vector<std::uint64_t> counts = {3, 3, 3, 3};
        counts.insert(counts.end(), static_cast<std::size_t>(zeros), 0);
        counts.insert(counts.end(), {3, 3, 3, 3});
        ASSERT_EQ(zopfli_optimize_huffman_for_rle_exit(counts), zopfli_status::ok);
        const bool zeros_kept = std::all_of(counts.begin() + 4, counts.begin() + 4 + zeros,
                                            [](std::uint64_t c) { return c == 0; });
        EXPECT_EQ(zeros_kept, zeros == 5) << zeros << " zeros";
    }
    // Six equal non-zero counts inside a stride are averaged with their neighbours; seven are
    // kept.
    for (const int tens : {6, 7}) {
        std::vector<std::uint64_t> counts = {12, 12, 12};
        counts.insert(counts.end(), static_cast<std::size_t>(tens), 10);
        counts.insert(counts.end(), {12, 12, 12});
        ASSERT_EQ(zopfli_optimize_huffman_for_rle(counts), zopfli_status::ok);
        // Only the first six tens are checked in both cases, so the cases differ only in the
        // length of the run around them.
        const bool tens_kept = std::all_of(counts.begin() + 3, counts.begin() + 3 + 6,
                                           [](std::uint64_t c) { return c == 10; });
        EXPECT_EQ(tens_kept, tens == 7) << tens << " tens";
    }
}

}  // namespace
