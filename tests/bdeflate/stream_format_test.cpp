// The bytes and the block structure the format fixes: the level table, the empty stream, the
// zlib headers, the short-input stored block, stored splitting, block limits and the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/bdeflate/deflate_walker.h"
#include "tests/bdeflate/fixtures.h"

namespace bdeflate_test {
namespace {

std::vector<block_info> blocks_of(const bytes& stream) {
    auto blocks = walk_blocks(stream);
    EXPECT_TRUE(blocks.has_value()) << "malformed stream";
    return blocks.value_or(std::vector<block_info>{});
}

TEST(level_table, refuses_levels_outside_it) {
    for (int level : {-1, 14, 15, 76, 78, 79, 81, 90, 100}) {
        SCOPED_TRACE(level);
        EXPECT_EQ(make_compressor(level), nullptr);
    }
}

TEST(level_table, keeps_the_level_given) {
    for (int level : all_levels) {
        const compressor_ptr c = make_compressor(level);
        ASSERT_NE(c, nullptr) << level;
        EXPECT_EQ(bdeflate_get_level(c.get()), static_cast<unsigned>(level));
    }
}

TEST(exact_bytes, empty_input_is_one_empty_final_stored_block) {
    for (int level : all_levels) {
        const compressor_ptr c = make_compressor(level);
        EXPECT_EQ(compress_raw(c.get(), {}), (bytes{0x01, 0x00, 0x00, 0xFF, 0xFF})) << level;
    }
    const compressor_ptr c1 = make_compressor(1);
    EXPECT_EQ(compress_zlib(c1.get(), {}),
              (bytes{0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01}));
}

TEST(exact_bytes, zlib_header_follows_the_level) {
    const struct {
        int level;
        std::uint8_t second_byte;
    } cases[] = {{0, 0x01}, {1, 0x01}, {2, 0x5E},  {5, 0x5E},  {6, 0x9C},  {7, 0x9C},
                 {8, 0xDA}, {13, 0xDA}, {77, 0xDA}, {80, 0xDA}, {88, 0xDA}, {89, 0xDA}};
    const bytes input = english_like_text(1000, 3);
    for (const auto& row : cases) {
        const compressor_ptr c = make_compressor(row.level);
        const bytes z = compress_zlib(c.get(), input);
        ASSERT_GE(z.size(), 2u);
        EXPECT_EQ(z[0], 0x78) << row.level;
        EXPECT_EQ(z[1], row.second_byte) << row.level;
    }
}

TEST(exact_bytes, up_to_15_bytes_are_one_stored_block_at_every_level) {
    const bytes input = bytes(15, 'x');
    bytes expected = {0x01, 0x0F, 0x00, 0xF0, 0xFF};
    expected.resize(expected.size() + input.size(), 'x');
    for (int level : all_levels) {
        const compressor_ptr c = make_compressor(level);
        EXPECT_EQ(compress_raw(c.get(), input), expected) << level;
        // One byte more and the level's parser codes it: never a stored block.
        const auto blocks = blocks_of(compress_raw(c.get(), bytes(16, 'x')));
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_NE(blocks[0].type, 0u) << level;
    }
}

TEST(block_structure, level_77_stores_incompressible_input_in_65535_byte_pieces) {
    const compressor_ptr c = make_compressor(77);
    const bytes input = random_bytes(200000, 21);
    const auto blocks = blocks_of(compress_raw(c.get(), input));
    // One block of 200,000 bytes, too random to code, written as stored pieces.
    const std::vector<std::uint32_t> expected_lengths = {65535, 65535, 65535, 3395};
    ASSERT_EQ(blocks.size(), expected_lengths.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].type, 0u);
        EXPECT_EQ(blocks[i].decoded_length, expected_lengths[i]);
        EXPECT_EQ(blocks[i].final_block, i + 1 == blocks.size());
    }
}

TEST(block_structure, level_77_never_sends_a_match) {
    const compressor_ptr c = make_compressor(77);
    for (const bytes& input : {bytes(5000, 'a'), english_like_text(100000, 2), repeated_pattern(70000, 5, 3)}) {
        const auto blocks = blocks_of(compress_raw(c.get(), input));
        for (const block_info& b : blocks) {
            EXPECT_EQ(b.matches, 0u);
            // No distance code is in use, yet one distance code length is still sent.
            if (b.type == 2) {
                EXPECT_EQ(b.offset_codes_sent, 1u);
            }
        }
    }
}

TEST(block_structure, one_literal_value_gets_two_one_bit_codes) {
    const compressor_ptr c = make_compressor(77);
    const auto blocks = blocks_of(compress_raw(c.get(), bytes(1000, 'q')));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].type, 2u);
    EXPECT_EQ(blocks[0].used_litlen_codes, 2u);  // 'q' and end of block
    EXPECT_EQ(blocks[0].max_litlen_codeword_length, 1u);
}

// A long match found near the block's length limit is not skipped past it: else a block could grow
// beyond the 300,000 bytes its working areas are sized for (and an input of a little over 300,000
// bytes could come out as one block).
TEST(block_structure, no_block_exceeds_300000_bytes_and_longer_inputs_split) {
    const std::vector<named_input> inputs = {
        {"zeros", bytes(300001, 0)},
        {"period_7", repeated_pattern(300100, 7, 5)},
        {"text", english_like_text(300001, 6)},
        {"long_run_crossing_the_limit", [] {
             bytes b = random_bytes(299900, 7);
             b.insert(b.end(), 2000, 'r');
             return b;
         }()},
    };
    for (int level : all_levels) {
        const compressor_ptr c = make_compressor(level);
        for (const named_input& input : inputs) {
            SCOPED_TRACE(input.name + " at level " + std::to_string(level));
            std::vector<block_info> blocks = blocks_of(compress_raw(c.get(), input.data));
            // Consecutive stored pieces make up one block each; merge them first.
            std::vector<std::uint32_t> lengths;
            bool in_stored_run = false;
            for (const block_info& b : blocks) {
                if (b.type == 0 && in_stored_run && lengths.back() % 65535 == 0) {
                    lengths.back() += b.decoded_length;
                } else {
                    lengths.push_back(b.decoded_length);
                }
                in_stored_run = b.type == 0;
            }
            EXPECT_GE(lengths.size(), 2u);
            for (std::uint32_t len : lengths) EXPECT_LE(len, 300000u);
        }
    }
}

TEST(block_structure, inputs_under_20000_bytes_are_one_block) {
    const bytes inputs[] = {english_like_text(19999, 8), filtered_image_rows(80, 80, 9)};
    for (int level : all_levels) {
        const compressor_ptr c = make_compressor(level);
        for (const bytes& input : inputs) EXPECT_EQ(blocks_of(compress_raw(c.get(), input)).size(), 1u) << level;
    }
}

// A distance of 32,768 is legal DEFLATE, but the finders' link tables hold one slot per
// position mod 32,768, so such a candidate would be the position itself; the window ends one
// byte earlier.
TEST(block_structure, distances_stay_below_32768) {
    const bytes period_32768 = repeated_pattern(3 * 32768, 32768, 10);
    const bytes period_32767 = repeated_pattern(3 * 32767, 32767, 11);
    for (int level : all_levels) {
        if (level == 77) continue;
        const compressor_ptr c = make_compressor(level);
        for (const block_info& b : blocks_of(compress_raw(c.get(), period_32768))) EXPECT_LT(b.max_distance, 32768u) << level;
        // The farthest legal distance is used: the repeat compresses to a fraction.
        EXPECT_LT(compress_raw(c.get(), period_32767).size(), period_32767.size() / 2) << level;
    }
}

TEST(block_structure, one_repeated_byte_is_matches_of_258_at_distance_1) {
    for (int level : {0, 4, 7, 8, 13}) {
        const compressor_ptr c = make_compressor(level);
        const auto blocks = blocks_of(compress_raw(c.get(), bytes(100000, 'a')));
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].max_distance, 1u) << level;
        EXPECT_LE(blocks[0].matches, 100000u / 258 + 2) << level;
    }
}

// Skewed symbol counts make deep Huffman trees; the written codes stay within the limits.
TEST(block_structure, written_codes_respect_the_length_limits) {
    bytes fibonacci;
    std::uint32_t a = 1, b = 1;
    for (int sym = 0; sym < 24; ++sym) {
        fibonacci.insert(fibonacci.end(), a, static_cast<std::uint8_t>(sym * 7));
        const std::uint32_t next = a + b;
        a = b;
        b = next;
    }
    // Interleave so that no long runs form.
    std::mt19937 rng(12);
    std::shuffle(fibonacci.begin(), fibonacci.end(), rng);
    for (int level : all_levels) {
        const compressor_ptr c = make_compressor(level);
        const bytes stream = compress_raw(c.get(), fibonacci);
        EXPECT_EQ(zlib_inflate_raw(stream, fibonacci.size()), fibonacci);
        for (const block_info& blk : blocks_of(stream)) {
            EXPECT_LE(blk.max_litlen_codeword_length, 14u) << level;
            EXPECT_LE(blk.max_offset_codeword_length, 15u) << level;
        }
    }
}

}  // namespace
}  // namespace bdeflate_test
