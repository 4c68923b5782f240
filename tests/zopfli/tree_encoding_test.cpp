// Run-length coding of the length tables, header sizes, and block sizes.
#include <gtest/gtest.h>

#include <vector>

#include "tests/zopfli/zopfli_test_support.h"
#include "zopfli/block_size.h"
#include "zopfli/code_lengths.h"
#include "zopfli/tree_encoding.h"

namespace {

using sequence = std::vector<std::pair<int, int>>;  // (code-length symbol, extra value)

// Keeps only the first n (symbol, extra) pairs of the encoded run-length sequence, so that a row
// need only state the prefix it cares about and the trailing zero runs can be left unchecked.
sequence first_symbols(const zopfli_tree_rle& rle, std::size_t n) {
    sequence s;
    for (int i = 0; i < rle.count && s.size() < n; ++i) s.emplace_back(rle.symbols[i].symbol, rle.symbols[i].extra);
    return s;
}

// Builds options from the three repeat-code switches and the split flag; the fifth option is
// always false in these tests.
zopfli_tree_options only(bool use_16, bool use_17, bool use_18, bool split8 = false) {
    return {use_16, use_17, use_18, split8, false};
}

TEST(zopfli_tree_encoding, codes_runs_with_the_repeat_codes_allowed) {
    struct row {
        const char* name;
        std::vector<std::uint32_t> head;  // first literal/length lengths, the rest 0
        zopfli_tree_options options;
        sequence expected;  // first symbols
    };
    const std::vector<row> rows = {
        {"eight repeats split in two", {5, 5, 5, 5, 5, 5, 5, 5, 5, 3}, only(true, true, true, true),
         {{5, 0}, {16, 1}, {16, 1}, {3, 0}}},
        {"eight repeats unsplit", {5, 5, 5, 5, 5, 5, 5, 5, 5, 3}, only(true, true, true),
         {{5, 0}, {16, 3}, {5, 0}, {5, 0}, {3, 0}}},
        {"139 zeros", std::vector<std::uint32_t>{3}, only(false, true, true), {{3, 0}, {18, 127}}},
        {"20 zeros without code 18", {}, only(false, true, false), {{17, 7}, {17, 7}}},
        {"no repeat codes", {2, 2, 2, 2}, only(false, false, false), {{2, 0}, {2, 0}, {2, 0}, {2, 0}, {0, 0}}},
    };
    for (const row& r : rows) {
        zopfli_ll_lengths ll{};
        zopfli_d_lengths d{};
        for (std::size_t i = 0; i < r.head.size(); ++i) ll[i] = r.head[i];
        // Two rows need a nonzero length after a long zero run. With ll[140] = 3, entries 1..139
        // are zero, which is 139 zeros. With ll[20] = 4 and no head, entries 0..19 are zero, which
        // is 20 zeros: without code 18, two code-17 runs of 3 + 7 = 10 each cover them.
        if (std::string(r.name) == "139 zeros") {
            ll[140] = 3;  // 139 zeros between two lengths of 3
        } else if (std::string(r.name) == "20 zeros without code 18") {
            ll[20] = 4;
        }
        // An end-of-block length and two distance lengths are set in every row, so each table is a
        // usable code and only the head changes between rows.
        ll[256] = 1;
        d[0] = 1;
        d[1] = 1;
        const zopfli_tree_rle rle = zopfli_tree_run_lengths(ll, d, r.options);
        EXPECT_EQ(first_symbols(rle, r.expected.size()), r.expected) << r.name;
    }
}

TEST(zopfli_tree_encoding, plain_zero_follows_the_longest_zero_run) {
    zopfli_ll_lengths ll{};
    zopfli_d_lengths d{};
    ll[0] = 3;
    // Code 18 covers at most 11 + 127 = 138 zeros, so one zero is left over. That is too short for
    // code 17, which needs 3, so it is written as a plain 0.
    ll[140] = 3;  // 139 zeros
    ll[256] = 1;
    const zopfli_tree_rle rle = zopfli_tree_run_lengths(ll, d, only(true, true, true));
    EXPECT_EQ(first_symbols(rle, 4), (sequence{{3, 0}, {18, 127}, {0, 0}, {3, 0}}));
}

TEST(zopfli_tree_encoding, counts_257_codes_and_patched_distances_when_only_the_end_is_used) {
    zopfli_ll_lengths ll{};
    zopfli_d_lengths d{};
    ll[256] = 1;
    std::uint64_t bits = 0;
    // With no distance in use, the size calculation sets the first two distance lengths to 1; the
    // run-length coding then counts the minimum of 257 literal/length codes and 2 distance codes.
    ASSERT_EQ(zopfli_calculate_tree_size(ll, &d, 0, &bits, nullptr), zopfli_status::ok);
    EXPECT_EQ(d[0], 1u);
    EXPECT_EQ(d[1], 1u);
    const zopfli_tree_rle rle = zopfli_tree_run_lengths(ll, d, only(true, true, true));
    EXPECT_EQ(rle.hlit, 257);
    EXPECT_EQ(rle.hdist, 2);
}

// Reads the code-length code's lengths back from a written header.
std::vector<std::uint32_t> written_cl_lengths(const zopfli_bit_output& out) {
    // Reads n bits LSB-first starting at bit pos, the order in which DEFLATE packs header fields.
    auto bits_at = [&](std::uint64_t pos, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v |= ((out.data[(pos + i) / 8] >> ((pos + i) % 8)) & 1u) << i;
        return v;
    };
    // The written tree starts at bit 0 with HLIT (5 bits) and HDIST (5 bits), so the 4-bit HCLEN
    // sits at bit 10 and counts codes minus 4.
    const int hclen = static_cast<int>(bits_at(10, 4)) + 4;
    std::vector<std::uint32_t> lengths;
    // The 3-bit lengths follow from bit 14 in the order they are written; that order does not
    // matter to the Kraft sum taken from them.
    for (int k = 0; k < hclen; ++k) lengths.push_back(bits_at(14 + 3 * k, 3));
    return lengths;
}

TEST(zopfli_tree_encoding, writes_exactly_the_size_it_reports_with_a_complete_7_bit_code) {
    // Length tables whose code-length symbols are very unevenly used: an unlimited code for
    // them would need more than 7 bits.
    zopfli_ll_lengths ll{};
    zopfli_d_lengths d{};
    const std::uint32_t pattern[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    std::size_t i = 0;
    for (int value = 0; value < 15; ++value) {
        // Value v is written 2^(v/2) times: lengths 1 and 2 once, 3 and 4 twice, and so on. After
        // 254 entries through length 14, the last 32 of the 286 get length 15.
        for (int k = 0; k < (1 << (value / 2)) && i < 286; ++k) ll[i++] = pattern[value];
    }
    for (int s = 0; s < 30; ++s) d[s] = static_cast<std::uint32_t>(1 + s % 15);
    for (int mode = 0; mode <= 2; ++mode) {
        zopfli_tree_options chosen;
        std::uint64_t size = 0;
        zopfli_d_lengths dd = d;
        ASSERT_EQ(zopfli_calculate_tree_size(ll, &dd, mode, &size, &chosen), zopfli_status::ok);
        zopfli_test::output_buffer buf;
        zopfli_bit_writer w(&buf.out);
        // Reserving exactly the reported size checks that the writer never needs more than the
        // calculation said.
        ASSERT_EQ(w.reserve(size), zopfli_status::ok);
        std::uint64_t again = 0;
        ASSERT_EQ(zopfli_encode_tree(ll, dd, chosen, &w, &again), zopfli_status::ok);
        ASSERT_EQ(w.finish(), zopfli_status::ok);
        EXPECT_EQ(again, size);
        EXPECT_EQ(buf.bits(), size) << "mode " << mode;
        std::uint64_t kraft = 0;
        for (const std::uint32_t l : written_cl_lengths(buf.out)) {
            // Scaled by 2^7, a code with lengths of at most 7 bits is complete exactly when the
            // sum is 128. For example, lengths 1, 2 and 2 give 64 + 32 + 32.
            if (l != 0) kraft += 1u << (7 - l);
        }
        EXPECT_EQ(kraft, 128u) << "mode " << mode;
    }
}

TEST(zopfli_tree_encoding, searches_more_option_sets_at_higher_modes) {
    zopfli_ll_lengths ll{};
    zopfli_d_lengths d{};
    // These are the DEFLATE fixed-code lengths, giving a realistic table to compare the modes on.
    for (int s = 0; s < 144; ++s) ll[s] = 8;
    for (int s = 144; s < 256; ++s) ll[s] = 9;
    for (int s = 256; s < 280; ++s) ll[s] = 7;
    for (int s = 280; s < 288; ++s) ll[s] = 8;
    for (int s = 0; s < 30; ++s) d[s] = 5;
    std::uint64_t sizes[3] = {};
    for (int mode = 0; mode <= 2; ++mode) {
        zopfli_d_lengths dd = d;
        ASSERT_EQ(zopfli_calculate_tree_size(ll, &dd, mode, &sizes[mode], nullptr), zopfli_status::ok);
    }
    EXPECT_GE(sizes[0], sizes[1]);
    EXPECT_GE(sizes[1], sizes[2]);
    zopfli_d_lengths dd = d;
    std::uint64_t ignored = 0;
    // Modes run 0..2; mode 3 is rejected rather than treated as the highest.
    EXPECT_EQ(zopfli_calculate_tree_size(ll, &dd, 3, &ignored, nullptr), zopfli_status::internal_fault);
}

TEST(zopfli_block_size, of_an_empty_fixed_block_is_ten_bits) {
    zopfli_lz77_store store;
    double bits = 0;
    // An empty block costs 3 header bits plus the 7-bit end-of-block code of the fixed code.
    ASSERT_EQ(zopfli_calculate_block_size(store, 0, 0, 1, 0, &bits), zopfli_status::ok);
    EXPECT_EQ(bits, 10.0);
}

TEST(zopfli_block_size, counts_fixed_codes_and_extra_bits_per_symbol) {
    // Literal 'a' (8 bits), literal 200 (9), (3, 1): 7 + 5, (115, 5000): 8 + 4 extra + 5 + 11 extra.
    const zopfli_lz77_store store =
        zopfli_test::full_store({{'a', 0}, {200, 0}, {3, 1}, {115, 5000}});
    double bits = 0;
    ASSERT_EQ(zopfli_calculate_block_size(store, 0, store.size, 1, 0, &bits), zopfli_status::ok);
    EXPECT_EQ(bits, 10.0 + 8 + 9 + 12 + (8 + 4 + 5 + 11));
}

}  // namespace
