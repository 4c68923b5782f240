// The block writer: exact sizes, joined blocks, the short-match refinement and its worst
// cases, and the checks that keep a wrong store out of the stream.
#include <gtest/gtest.h>

#include <vector>

#include "tests/zopfli/zopfli_test_support.h"
#include "zopfli/block_writer.h"
#include "zopfli/short_match_refinement.h"

namespace {

using zopfli_test::bytes;
using zopfli_test::match;

// A store of the bytes as literals.
zopfli_lz77_store literal_store(const bytes& data, std::size_t from, std::size_t to) {
    // Each byte becomes a pair with distance 0, the literal form, so the store reproduces
    // data[from, to) exactly; at the end of the file this lets the block type be the only thing
    // wrong.
    std::vector<match> symbols;
    for (std::size_t i = from; i < to; ++i) symbols.emplace_back(data[i], 0);
    return zopfli_test::full_store(symbols);
}

// Parses data[from, to) with absolute positions, so the store's matches may reach into bytes
// before from; a failed parse is recorded by EXPECT and the store is still returned.
zopfli_lz77_store fixed_parse(const bytes& data, std::size_t from, std::size_t to) {
    zopfli_lz77_store store;
    EXPECT_EQ(zopfli_lz77_optimal_fixed(data.data(), from, to, &store, 0, nullptr), zopfli_status::ok);
    return store;
}

// A final fixed block with no symbols is three header bits (final flag 1, type 01) plus the
// seven-bit end-of-block code 0000000, ten bits in all.
TEST(zopfli_block_writer, writes_an_empty_fixed_block_in_ten_bits) {
    zopfli_test::output_buffer buf;
    std::uint64_t bits = 0;
    const Zopflioptions o = zopfli_test::options_for_level(9);
    ASSERT_EQ(zopfli_add_lz77_block(o, zopfli_btype_fixed, true, zopfli_lz77_store{}, 0, nullptr, 0,
                                    &buf.out, &bits),
              zopfli_status::ok);
    EXPECT_EQ(bits, 10u);
    ASSERT_EQ(buf.out.size, 2u);
    // Bits fill from the low end: bit 0 is the final flag and bit 1 the low type bit, giving 0x03;
    // the zero end-of-block code takes bits 3 to 9, so the second byte holds two used bits, hence
    // bit_pointer 2.
    EXPECT_EQ(buf.out.data[0], 0x03);
    EXPECT_EQ(buf.out.data[1], 0x00);
    EXPECT_EQ(buf.out.bit_pointer, 2);
    EXPECT_TRUE(zopfli_test::inflate_with_zlib(buf.out.data, buf.out.size, 0).has_value());
}

// The cuts give blocks of 1, 1233, 6 and 3760 bytes, alternating dynamic and fixed; only the
// fourth, where k + 2 equals the cut count, is marked final.
TEST(zopfli_block_writer, joins_blocks_without_a_gap) {
    const bytes data = zopfli_test::text_like(300, 5000);
    const Zopflioptions o = zopfli_test::options_for_level(9);
    const std::vector<std::size_t> cuts = {0, 1, 1234, 1240, 5000};
    zopfli_test::output_buffer buf;
    std::uint64_t total = 0;
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        const int btype = k % 2 == 0 ? zopfli_btype_dynamic : zopfli_btype_fixed;
        std::uint64_t bits = 0;
        // Each sub-range store is written with the whole buffer and its absolute start, so matches
        // across a cut can copy bytes of the earlier blocks.
        ASSERT_EQ(zopfli_add_lz77_block(o, btype, k + 2 == cuts.size(), fixed_parse(data, cuts[k], cuts[k + 1]),
                                        cuts[k + 1] - cuts[k], data.data(), cuts[k], &buf.out, &bits),
                  zopfli_status::ok);
        total += bits;
        // The running total must equal the buffer's bit count after every block: each block starts
        // at the exact bit where the previous one ended, with no padding in between.
        ASSERT_EQ(buf.bits(), total) << "after block " << k;
    }
    EXPECT_EQ(zopfli_test::inflate_with_zlib(buf.out.data, buf.out.size, data.size()), data);
    // Two independent inflaters must both reproduce all 5000 bytes.
    EXPECT_EQ(zopfli_test::inflate_with_libdeflate(buf.out.data, buf.out.size, data.size()), data);
}

// A store with no match the refinement could replace: literals and long matches only.
struct long_match_fixture {
    bytes data = zopfli_test::repeated_block(301, 300, 3);
    std::vector<match> symbols() const {
        std::vector<match> s;
        for (std::size_t i = 0; i < 300; ++i) s.emplace_back(data[i], 0);
        // The symbols cover 300 + 2 × (258 + 42) = 900 bytes, each match copying from 300 back;
        // the tests below pass data.size() as the length this store must reproduce.
        for (int k = 0; k < 2; ++k) {
            s.emplace_back(258, 300);
            s.emplace_back(42, 300);
        }
        return s;
    }
};

// For each level and block type, compares the size zopfli_calculate_block_size predicts with the
// bits zopfli_add_lz77_block reports and actually appends.
TEST(zopfli_block_writer, grows_the_output_by_the_block_size_it_computes) {
    const long_match_fixture f;
    for (const std::uint32_t level : {2u, 4u, 5u, 9u}) {
        const Zopflioptions o = zopfli_test::options_for_level(level);
        for (const int btype : {zopfli_btype_fixed, zopfli_btype_dynamic}) {
            const zopfli_lz77_store store = zopfli_test::full_store(f.symbols());
            double predicted = 0;
            ASSERT_EQ(zopfli_calculate_block_size(store, 0, store.size, btype, o.tree_mode, &predicted),
                      zopfli_status::ok);
            zopfli_test::output_buffer buf;
            std::uint64_t bits = 0;
            ASSERT_EQ(zopfli_add_lz77_block(o, btype, true, zopfli_test::full_store(f.symbols()), f.data.size(),
                                            f.data.data(), 0, &buf.out, &bits),
                      zopfli_status::ok);
            // The reported bit count must be exactly what the buffer grew by.
            EXPECT_EQ(buf.bits(), bits);
            if (btype == zopfli_btype_fixed || o.exact_tree_each_round == 0) {
                // Nothing to refine, no search: the writer's block is the size estimate's block.
                EXPECT_EQ(static_cast<double>(bits), predicted) << "level " << level << " type " << btype;
            } else {
                // The length search only ever takes something cheaper.
                EXPECT_LE(static_cast<double>(bits), predicted) << "level " << level;
            }
            EXPECT_EQ(zopfli_test::inflate_with_zlib(buf.out.data, buf.out.size, f.data.size()), f.data);
        }
    }
}

// Level 4's number of refine rounds against a single round: with no short match to replace, the
// two streams must be byte for byte the same, so rounds after one that replaces nothing change
// nothing.
TEST(zopfli_block_writer, stops_refining_at_once_without_short_matches) {
    const long_match_fixture f;
    Zopflioptions many = zopfli_test::options_for_level(4);
    Zopflioptions one = many;
    one.literal_refine_rounds = 1;
    zopfli_test::output_buffer a;
    zopfli_test::output_buffer b;
    ASSERT_EQ(zopfli_add_lz77_block(many, zopfli_btype_dynamic, true, zopfli_test::full_store(f.symbols()),
                                    f.data.size(), f.data.data(), 0, &a.out),
              zopfli_status::ok);
    ASSERT_EQ(zopfli_add_lz77_block(one, zopfli_btype_dynamic, true, zopfli_test::full_store(f.symbols()),
                                    f.data.size(), f.data.data(), 0, &b.out),
              zopfli_status::ok);
    ASSERT_EQ(a.out.size, b.out.size);
    EXPECT_EQ(bytes(a.out.data, a.out.data + a.out.size), bytes(b.out.data, b.out.data + b.out.size));
}

// In "abcabc" the store is three literals and a match of length 3 at distance 3; under these code
// lengths the match costs more than the literals it covers, so the refinement must expand it into
// six literals taken from data.
TEST(zopfli_short_match_refinement, replaces_a_match_that_costs_more_than_its_literals) {
    const bytes data = {'a', 'b', 'c', 'a', 'b', 'c'};
    zopfli_ll_lengths ll{};
    zopfli_d_lengths d{};
    ll['a'] = 2;
    ll['b'] = 2;
    ll['c'] = 3;
    ll[257] = 4;  // length 3
    d[2] = 5;     // distance 3: the match costs 4 + 5 = 9 bits against 2 + 2 + 3
    const zopfli_lz77_store store = zopfli_test::full_store({{'a', 0}, {'b', 0}, {'c', 0}, {3, 3}});
    zopfli_lz77_store out;
    bool replaced = false;
    ASSERT_EQ(zopfli_replace_short_matches(store, ll, d, data.data(), 0, &out, &replaced), zopfli_status::ok);
    ASSERT_TRUE(replaced);
    ASSERT_EQ(out.size, 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(out.litlens[i], data[i]);
        EXPECT_EQ(out.dists[i], 0);
    }
    // A byte without a literal code keeps the match; so do equal costs.
    for (const auto& [c_bits, match_bits] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 4}, {5, 4}}) {
        // Case {0, 4}: 'c' has no code, so the match cannot become literals. Case {5, 4}: the
        // literals cost 2 + 2 + 5 = 9, the same as the match's 4 + 5, and a tie keeps the match.
        ll['c'] = c_bits;
        ll[257] = match_bits;
        zopfli_lz77_store kept;
        ASSERT_EQ(zopfli_replace_short_matches(store, ll, d, data.data(), 0, &kept, &replaced), zopfli_status::ok);
        EXPECT_FALSE(replaced) << c_bits;
        // When nothing is replaced, the output store is left empty rather than holding a copy of
        // the input.
        EXPECT_EQ(kept.size, 0u);
    }
}

// The refinement sizes its copy of the symbols from the real symbol count: every replaced match of
// length L adds L - 1 symbols, so arrays with room for three times as many would be overrun where
// 7-byte matches are replaced.
TEST(zopfli_short_match_refinement, sizes_its_copy_from_the_real_symbol_count) {
    // 7 literals plus 99 matches of length 7 at distance 7 cover 7 + 99 × 7 = 700 bytes in 106
    // symbols; three times 106 is 318, far below the 700 literals the refinement produces.
    const bytes data = zopfli_test::repeated_block(302, 7, 100);
    std::vector<match> symbols;
    for (std::size_t i = 0; i < 7; ++i) symbols.emplace_back(data[i], 0);
    for (int k = 0; k < 99; ++k) symbols.emplace_back(7, 7);
    const zopfli_lz77_store store = zopfli_test::full_store(symbols);
    zopfli_ll_lengths ll{};
    zopfli_d_lengths d{};
    // Each literal costs 2 bits, 14 for seven, against 15 + 15 = 30 for one match, so every match
    // is replaced.
    for (std::size_t i = 0; i < 7; ++i) ll[data[i]] = 2;
    ll[zopfli_length_symbol(7)] = 15;
    d[zopfli_dist_symbol(7)] = 15;
    zopfli_lz77_store out;
    bool replaced = false;
    ASSERT_EQ(zopfli_replace_short_matches(store, ll, d, data.data(), 0, &out, &replaced), zopfli_status::ok);
    ASSERT_TRUE(replaced);
    ASSERT_EQ(out.size, data.size());
    for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(out.litlens[i], data[i]);
}

TEST(zopfli_block_writer, survives_blocks_made_of_short_matches) {
    // Few symbols make literals cheap under dynamic codes, and the fixed-cost parse is full of
    // 3- to 7-byte matches: the refinement replaces most of them.
    for (const unsigned alphabet : {2u, 4u, 16u}) {
        // Alphabets of 2, 4 and 16 byte values over 20000 bytes; each store is written as one
        // final dynamic block, which must report its exact bit count and decode to the input.
        const bytes data = zopfli_test::random_bytes(303 + alphabet, 20000, alphabet);
        for (const std::uint32_t level : {2u, 5u, 9u}) {
            const Zopflioptions o = zopfli_test::options_for_level(level);
            zopfli_test::output_buffer buf;
            std::uint64_t bits = 0;
            ASSERT_EQ(zopfli_add_lz77_block(o, zopfli_btype_dynamic, true, fixed_parse(data, 0, data.size()),
                                            data.size(), data.data(), 0, &buf.out, &bits),
                      zopfli_status::ok);
            EXPECT_EQ(buf.bits(), bits);
            EXPECT_EQ(zopfli_test::inflate_with_zlib(buf.out.data, buf.out.size, data.size()), data);
        }
    }
}

// "xyxyx" against stores that decode to other bytes or to a different length; both block types
// must refuse with internal_fault.
TEST(zopfli_block_writer, refuses_a_store_that_does_not_reproduce_its_bytes) {
    const bytes data = {'x', 'y', 'x', 'y', 'x'};
    const Zopflioptions o = zopfli_test::options_for_level(9);
    struct row {
        const char* name;
        std::vector<match> symbols;
        std::uint64_t length;
    };
    // "wrong literal" decodes to "xxxxx"; the second row's first match reaches 3 back from
    // position 0; the third copies 'y' three times into "xyyyy"; "too short" covers two of five
    // bytes; "too long" covers five bytes but claims four.
    const std::vector<row> rows = {
        {"wrong literal", {{'x', 0}, {'x', 0}, {3, 2}}, 5},
        {"match from before the data", {{3, 3}, {'y', 0}, {'x', 0}}, 5},
        {"match copying other bytes", {{'x', 0}, {'y', 0}, {3, 1}}, 5},
        {"too short", {{'x', 0}, {'y', 0}}, 5},
        {"too long", {{'x', 0}, {'y', 0}, {3, 2}}, 4},
    };
    for (const row& r : rows) {
        for (const int btype : {zopfli_btype_fixed, zopfli_btype_dynamic}) {
            zopfli_test::output_buffer buf;
            EXPECT_EQ(zopfli_add_lz77_block(o, btype, true, zopfli_test::full_store(r.symbols), r.length,
                                            data.data(), 0, &buf.out),
                      zopfli_status::internal_fault)
                << r.name;
            // A refused block leaves the output at zero bytes, so no part of it reaches the
            // stream.
            EXPECT_EQ(buf.out.size, 0u) << r.name;
        }
    }
    zopfli_test::output_buffer buf;
    // A valid literal store with block type 3, which deflate reserves, must also be refused.
    EXPECT_EQ(zopfli_add_lz77_block(o, 3, true, literal_store(data, 0, 5), 5, data.data(), 0, &buf.out),
              zopfli_status::internal_fault);
}

}  // namespace
