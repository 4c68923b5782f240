// The pieces of block output on their own: Huffman code lengths and codewords, the precode's
// run-length items, the bit writer and the block-end test.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bdeflate/bit_writer.h"
#include "bdeflate/block_split.h"
#include "bdeflate/compressor.h"
#include "bdeflate/huffman.h"
#include "bdeflate/precode.h"

namespace {

// Holds the two parallel outputs of the builder, indexed by symbol: a code length, which is 0 for
// an unused symbol, and its codeword.
struct built_code {
    std::vector<std::uint8_t> lengths;
    std::vector<std::uint32_t> codewords;
};

// Sizes both arrays to the symbol count before the call, because the builder writes one entry per
// symbol through raw pointers.
built_code build(const std::vector<std::uint32_t>& counts, unsigned max_length) {
    built_code code{std::vector<std::uint8_t>(counts.size()), std::vector<std::uint32_t>(counts.size())};
    bdeflate_make_huffman_code(static_cast<unsigned>(counts.size()), max_length, counts.data(), code.lengths.data(),
                               code.codewords.data());
    return code;
}

// Produces 1, 1, 2, 3, 5, 8 and so on. With n symbols the unlimited tree is n - 1 levels deep, so
// 19 symbols need depth 18 and 30 need 29, both beyond the limits used here. The largest count, at
// 30 symbols, is 832040, which fits easily.
std::vector<std::uint32_t> fibonacci_counts(unsigned n) {
    std::vector<std::uint32_t> counts(n);
    std::uint32_t a = 1, b = 1;
    for (auto& c : counts) {
        c = a;
        const std::uint32_t next = a + b;
        a = b;
        b = next;
    }
    return counts;
}

struct code_case {
    std::string name;
    std::vector<std::uint32_t> counts;
    unsigned max_length;
};

// For each of three (symbol count, limit) pairs, builds a uniform, a geometric, a Fibonacci and 20
// random count sets, 69 cases in all. The generator is seeded with 1, so the random sets repeat on
// every run.
std::vector<code_case> code_cases() {
    std::vector<code_case> cases;
    std::mt19937 rng(1);
    for (const auto& [num_symbols, max_length] : {std::pair{288u, 14u}, {32u, 15u}, {19u, 7u}}) {
        const std::string tag = std::to_string(num_symbols) + "_" + std::to_string(max_length);
        cases.push_back({"uniform_" + tag, std::vector<std::uint32_t>(num_symbols, 5), max_length});
        std::vector<std::uint32_t> geometric(num_symbols);
        // Counts cycle through 1, 2, 4 and up to 2^23 every 24 symbols, so several symbols share
        // each count and the counts are spread widely.
        for (unsigned i = 0; i < num_symbols; ++i) geometric[i] = 1u << (i % 24);
        cases.push_back({"geometric_" + tag, geometric, max_length});
        // Fibonacci counts give the deepest tree: one level per symbol.
        cases.push_back({"fibonacci_" + tag, fibonacci_counts(std::min(num_symbols, 30u)), max_length});
        for (int round = 0; round < 20; ++round) {
            std::vector<std::uint32_t> random(num_symbols);
            // About a third of the symbols get count 0. The rest get 1 plus a draw below a power
            // of two from 1 to 2^17, so counts range from 1 to 131072.
            for (auto& c : random) c = rng() % 3 == 0 ? 0 : 1 + rng() % (1u << (rng() % 18));
            cases.push_back({"random_" + tag + "_" + std::to_string(round), random, max_length});
        }
    }
    return cases;
}

TEST(huffman_code, lengths_stay_within_the_limit_and_fill_the_code_exactly) {
    for (const code_case& k : code_cases()) {
        SCOPED_TRACE(k.name);
        const built_code code = build(k.counts, k.max_length);
        // Each used symbol of length L adds 2^(max_length - L), and a complete prefix code sums to
        // exactly 2^max_length. For example, lengths 1, 2, 2 under a limit of 15 give 16384 + 8192
        // + 8192 = 32768.
        std::uint64_t kraft = 0;  // in units of 2^-max_length
        unsigned used = 0;
        for (std::size_t sym = 0; sym < k.counts.size(); ++sym) {
            // A symbol must get a nonzero length exactly when its count is nonzero.
            EXPECT_EQ(code.lengths[sym] == 0, k.counts[sym] == 0) << sym;
            EXPECT_LE(code.lengths[sym], k.max_length);
            if (code.lengths[sym] != 0) {
                kraft += std::uint64_t{1} << (k.max_length - code.lengths[sym]);
                ++used;
            }
        }
        // With no used symbols there is no code to fill, so the sum is only checked from two used
        // symbols up.
        if (used >= 2) {
            EXPECT_EQ(kraft, std::uint64_t{1} << k.max_length);
        }
        // A more frequent symbol never gets a longer code.
        for (std::size_t a = 0; a < k.counts.size(); ++a)
            for (std::size_t b = 0; b < k.counts.size(); ++b)
                if (k.counts[a] != 0 && k.counts[b] > k.counts[a]) {
                    EXPECT_LE(code.lengths[b], code.lengths[a]);
                }
    }
}

TEST(huffman_code, codewords_are_canonical_and_bit_reversed) {
    const built_code code = build({3, 0, 1, 1, 7, 2}, 15);
    // The tree puts symbol 4 at depth 1, 0 at 2, 5 at 3, 2 and 3 at 4. Canonical codes: 0, 10,
    // 110, 1110, 1111 (equal lengths by symbol value), each stored least significant bit first.
    EXPECT_EQ(code.lengths, (std::vector<std::uint8_t>{2, 0, 4, 4, 1, 3}));
    // By the canonical assignment, symbol 0's 10 is stored as 01, symbol 5's 110 as 011, and
    // symbol 4's single 0 bit stays 0.
    EXPECT_EQ(code.codewords, (std::vector<std::uint32_t>{0b01, 0, 0b0111, 0b1111, 0b0, 0b011}));
}

// Each row names the used symbol and the partner expected to take the second one-bit length:
// symbol 1 when symbol 0 is used, symbol 0 otherwise.
TEST(huffman_code, one_used_symbol_still_gets_a_complete_code) {
    const struct {
        unsigned used_symbol, partner;
    } cases[] = {{0, 1}, {1, 0}, {7, 0}};
    for (const auto& row : cases) {
        std::vector<std::uint32_t> counts(19, 0);
        counts[row.used_symbol] = 42;
        const built_code code = build(counts, 7);
        for (unsigned sym = 0; sym < 19; ++sym) {
            const bool coded = sym == row.used_symbol || sym == row.partner;
            EXPECT_EQ(code.lengths[sym], coded ? 1 : 0) << sym;
        }
    }
    // With no used symbol at all, the builder leaves every length 0.
    const built_code none = build(std::vector<std::uint32_t>(32, 0), 15);
    EXPECT_EQ(none.lengths, std::vector<std::uint8_t>(32, 0));
}

// The fixed code of static blocks comes out of the builder from these counts.
TEST(huffman_code, static_block_counts_give_the_fixed_code) {
    std::vector<std::uint32_t> litlen(288);
    // Counts 2, 1, 4 and 2 over the four ranges make lengths 8, 9, 7 and 8. In units of 2^-9 they
    // fill 144*2 + 112*1 + 24*4 + 8*2 = 512, exactly one complete code.
    for (unsigned sym = 0; sym < 288; ++sym) litlen[sym] = sym < 144 ? 2 : sym < 256 ? 1 : sym < 280 ? 4 : 2;
    const built_code code = build(litlen, 14);
    for (unsigned sym = 0; sym < 288; ++sym)
        EXPECT_EQ(code.lengths[sym], sym < 144 ? 8 : sym < 256 ? 9 : sym < 280 ? 7 : 8) << sym;
    // The 24 seven-bit codes take values 0 to 23, so the first eight-bit code is 24*2 = 48, and
    // symbol 0 gets it as the lowest symbol of that length.
    EXPECT_EQ(code.codewords[0], 0b00001100u);  // 00110000 reversed
    // Symbol 256 is the lowest symbol of the shortest length, so its canonical code is all zero
    // bits.
    EXPECT_EQ(code.codewords[256], 0u);
    // Thirty-two equal counts give a balanced tree of 32 five-bit codes, since 2^5 = 32.
    EXPECT_EQ(build(std::vector<std::uint32_t>(32, 1), 15).lengths, std::vector<std::uint8_t>(32, 5));
}

// One precode item, split into its precode symbol (0 to 18) and the extra value of a repeat
// symbol.
struct item {
    unsigned symbol;
    unsigned extra;
    bool operator==(const item&) const = default;
};

// Unpacks the builder's items: the low 5 bits hold the symbol, and the bits from
// bdeflate_precode_item_extra_shift up hold the extra value.
std::vector<item> precode_items(const std::vector<std::uint8_t>& lengths) {
    bdeflate_precode_work w{};
    bdeflate_make_precode_items(lengths.data(), static_cast<unsigned>(lengths.size()), w);
    std::vector<item> items;
    for (unsigned i = 0; i < w.num_items; ++i)
        items.push_back({w.items[i] & 31, w.items[i] >> bdeflate_precode_item_extra_shift});
    return items;
}

// Symbol 18 stands for 11 plus extra zeros (up to 138), 17 for 3 plus extra zeros (up to 10), and
// 16 for 3 plus extra copies of the previous length (up to 6). So 139 zeros become a full 18 and a
// lone 0. Nine 4s become a literal, then 16 with extra 3 for six copies, then two literals,
// because two left is below the minimum of 3. Three 6s stay literals for the same reason.
TEST(precode_items, code_length_runs_use_the_repeat_symbols) {
    const auto zeros = [](std::size_t n) { return std::vector<std::uint8_t>(n, 0); };
    const struct {
        std::string name;
        std::vector<std::uint8_t> lengths;
        std::vector<item> expected;
    } cases[] = {
        {"139 zeros", zeros(139), {{18, 127}, {0, 0}}},
        {"138 zeros", zeros(138), {{18, 127}}},
        {"11 zeros", zeros(11), {{18, 0}}},
        {"10 zeros", zeros(10), {{17, 7}}},
        {"3 zeros", zeros(3), {{17, 0}}},
        {"2 zeros", zeros(2), {{0, 0}, {0, 0}}},
        {"5 equal lengths", {6, 6, 6, 6, 6}, {{6, 0}, {16, 1}}},
        {"3 equal lengths", {6, 6, 6}, {{6, 0}, {6, 0}, {6, 0}}},
        {"9 equal lengths", std::vector<std::uint8_t>(9, 4), {{4, 0}, {16, 3}, {4, 0}, {4, 0}}},
        {"mixed", {8, 8, 0, 0, 0, 9}, {{8, 0}, {8, 0}, {17, 0}, {9, 0}}},
    };
    for (const auto& row : cases) EXPECT_EQ(precode_items(row.lengths), row.expected) << row.name;
}

// A flush leaves up to 7 bits behind; the writer's batches are sized for the 57 bits that remain.
// With a budget of a whole 64 bits, the top bits of such a batch would fall out of the buffer and
// the stream would lose them.
TEST(bit_writer, keeps_57_bits_added_after_a_7_bit_remainder) {
    std::vector<std::uint8_t> out(32, 0);
    bdeflate_output_bitstream os;
    bdeflate_init_bitstream(os, out.data(), out.size());
    bdeflate_add_bits(os, 0x55, 7);
    bdeflate_flush_bits(os);
    ASSERT_EQ(os.bitcount, 7u);
    // Four 14-bit fields and one more bit: 57 bits on top of the 7.
    for (int i = 0; i < 4; ++i) bdeflate_add_bits(os, 0x2ABC, 14);
    bdeflate_add_bits(os, 1, 1);
    ASSERT_EQ(os.bitcount, 64u);
    const std::size_t size = bdeflate_finish_bitstream(os);
    ASSERT_EQ(size, 8u);
    std::uint64_t value = 0;
    // Reads the eight output bytes as one little-endian 64-bit number, which matches the writer's
    // least-significant-bit-first order.
    for (int i = 7; i >= 0; --i) value = (value << 8) | out[static_cast<std::size_t>(i)];
    std::uint64_t expected = 0x55;
    // The 7 flushed bits sit at bits 0 to 6, the four 14-bit fields start at bits 7, 21, 35 and
    // 49, and the final bit lands at bit 63.
    for (int i = 0; i < 4; ++i) expected |= std::uint64_t{0x2ABC} << (7 + 14 * i);
    expected |= std::uint64_t{1} << 63;
    EXPECT_EQ(value, expected);
}

TEST(bit_writer, stops_at_its_end_and_reports_the_overflow) {
    // Ten 16-bit adds push 20 bytes at a 12-byte buffer. The writer is expected to stop with its
    // pointer 4 bytes in, and to report the overflow by finishing with size 0.
    std::vector<std::uint8_t> out(12, 0);
    bdeflate_output_bitstream os;
    bdeflate_init_bitstream(os, out.data(), out.size());
    for (int i = 0; i < 10; ++i) {
        bdeflate_add_bits(os, 0xFFFF, 16);
        bdeflate_flush_bits(os);
    }
    EXPECT_EQ(os.next, out.data() + 4);
    EXPECT_EQ(bdeflate_finish_bitstream(os), 0u);
}

TEST(block_split, with_no_old_observations_only_merges) {
    bdeflate_split_stats s;
    bdeflate_init_split_stats(s);
    // The 600 literals cover every byte value twice plus 0 to 87 a third time, all of them new
    // observations.
    for (int i = 0; i < 600; ++i) bdeflate_observe_literal(s, static_cast<std::uint8_t>(i));
    // With nothing observed before, the check must not end the block. It moves the new counts into
    // the running totals instead, which the lines below confirm.
    EXPECT_FALSE(bdeflate_should_end_block(s, 50000));
    EXPECT_EQ(s.num_new_observations, 0u);
    EXPECT_EQ(s.num_observations, 600u);
    std::uint32_t merged = 0;
    for (unsigned i = 0; i < bdeflate_num_observation_types; ++i) {
        EXPECT_EQ(s.new_observations[i], 0u);
        merged += s.observations[i];
    }
    EXPECT_EQ(merged, 600u);
}

TEST(block_split, ends_the_block_when_the_mix_changes) {
    bdeflate_split_stats s;
    bdeflate_init_split_stats(s);
    // 5000 literals of one byte set the running mix; the first check merges them into the totals.
    for (int i = 0; i < 5000; ++i) bdeflate_observe_literal(s, 'a');
    ASSERT_FALSE(bdeflate_should_end_block(s, 20000));
    // The same mix again keeps the block going...
    for (int i = 0; i < 512; ++i) bdeflate_observe_literal(s, 'a');
    EXPECT_FALSE(bdeflate_should_end_block(s, 20000));
    // ...long matches instead of literals end it.
    for (int i = 0; i < 512; ++i) bdeflate_observe_match(s, 40);
    EXPECT_TRUE(bdeflate_should_end_block(s, 20000));
}

}  // namespace
