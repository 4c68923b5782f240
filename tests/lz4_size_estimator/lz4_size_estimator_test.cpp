// The size estimator: its fixed figures, its filters byte by byte, and its parse written out as
// a real LZ4 block that liblz4 must decode back to the parsed bytes, with the block's size
// equal to the estimate.
#include <gtest/gtest.h>
#include <lz4.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lz4_size_estimator/lz4_size_estimator.h"

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr int all_modes[] = {0, 1, 2, 3, 7};  // 7: an unknown mode, searched like 1

bytes random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 generator(seed);
    bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(generator() >> 24);
    return out;
}

// RGBA rows of smooth gradients with a little noise: what the optimiser estimates in practice.
bytes photo_like_rows(std::uint32_t width, std::uint32_t height) {
    std::mt19937 generator(7);
    bytes out;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned noise = generator() % 3;
            out.push_back(static_cast<std::uint8_t>(x + noise));
            out.push_back(static_cast<std::uint8_t>(y * 2 + noise));
            out.push_back(static_cast<std::uint8_t>((x + y) / 2));
            out.push_back(255);
        }
    return out;
}

bytes repeated_text(std::size_t n) {
    const std::string phrase = "the quick brown fox jumps over the lazy dog; ";
    bytes out;
    for (std::size_t i = 0; out.size() < n; ++i) {
        out.insert(out.end(), phrase.begin(), phrase.end());
        out.push_back(static_cast<std::uint8_t>('0' + i % 10));
    }
    out.resize(n);
    return out;
}

void append_length_bytes(bytes& block, std::uint32_t rest) {
    for (; rest >= 255; rest -= 255) block.push_back(255);
    block.push_back(static_cast<std::uint8_t>(rest));
}

// Writes the parse as an LZ4 block: token, literal length, literals, offset, match length.
bytes lz4_block_from(const std::vector<lz4_sequence>& sequences, const std::uint8_t* data) {
    bytes block;
    std::size_t pos = 0;
    for (const lz4_sequence& s : sequences) {
        const bool has_match = s.match_length != 0;
        const std::uint32_t match_code = has_match ? s.match_length - 4 : 0;
        block.push_back(static_cast<std::uint8_t>(std::min<std::uint32_t>(s.literal_length, 15) << 4 |
                                                  std::min<std::uint32_t>(match_code, 15)));
        if (s.literal_length >= 15) append_length_bytes(block, s.literal_length - 15);
        block.insert(block.end(), data + pos, data + pos + s.literal_length);
        pos += s.literal_length;
        if (!has_match) continue;
        block.push_back(static_cast<std::uint8_t>(s.offset & 0xFF));
        block.push_back(static_cast<std::uint8_t>(s.offset >> 8));
        if (match_code >= 15) append_length_bytes(block, match_code - 15);
        pos += s.match_length;
    }
    return block;
}

struct figure_case {
    const char* name;
    bytes input;
    std::uint64_t expected;
};

TEST(lz4_size_estimator, gives_the_fixed_figures_in_every_mode) {
    const figure_case cases[] = {
        {"empty input: one token", {}, 1},
        {"12 bytes: a literal run alone", random_bytes(12, 1), 13},
        // Already the first step passes the match search limit: no position is searched.
        {"13 zero bytes", bytes(13, 0), 14},
        // Match found at 3 (distance 2, length 992), moved back to 2 by the catch-up: two
        // literals, token, offset, four length bytes; then six literals and their token.
        {"1000 zero bytes", bytes(1000, 0), 16},
    };
    lz4_size_estimator estimator;
    for (const figure_case& c : cases)
        for (int mode : all_modes)
            EXPECT_EQ(estimator.estimate_compressed_size(c.input.data(), c.input.size(), estimator_filter::none, 0,
                                                         0, mode),
                      c.expected)
                << c.name << ", mode " << mode;
}

struct filter_case {
    const char* name;
    estimator_filter filter;
    std::size_t row_length;
    std::size_t pixel_step;
    bytes expected;
};

TEST(lz4_size_estimator, filters_rows_as_the_estimator_defines_them) {
    // Three rows of four bytes and two bytes after the last whole row. Under filter 4 the first
    // row ties in all three (sub kept), the second ties sub with up (sub kept, average is worse),
    // the third repeats the second (up wins).
    const bytes input = {3, 0, 3, 3, /**/ 3, 3, 3, 2, /**/ 3, 3, 3, 2, /**/ 7, 9};
    const filter_case cases[] = {
        {"none", estimator_filter::none, 4, 1, input},
        {"up keeps the first row", estimator_filter::up, 4, 1, {3, 0, 3, 3, 0, 3, 0, 255, 0, 0, 0, 0, 7, 9}},
        {"sub", estimator_filter::sub, 4, 1, {3, 253, 3, 0, 3, 0, 0, 255, 3, 0, 0, 255, 7, 9}},
        {"sub with two-byte pixels", estimator_filter::sub, 4, 2, {3, 0, 0, 3, 3, 3, 0, 255, 3, 3, 0, 255, 7, 9}},
        {"average takes the left byte whole in the first row", estimator_filter::average, 4, 1,
         {3, 253, 3, 0, 2, 2, 0, 255, 2, 0, 0, 0, 7, 9}},
        {"per-row choice: ties prefer sub, then the cheapest", estimator_filter::per_row, 4, 1,
         {3, 253, 3, 0, 3, 0, 0, 255, 0, 0, 0, 0, 7, 9}},
        {"up on a single row changes nothing", estimator_filter::up, input.size(), 1, input},
        {"no row length: not filtered", estimator_filter::sub, 0, 1, input},
        {"no pixel step: not filtered", estimator_filter::sub, 4, 0, input},
    };
    lz4_size_estimator estimator;
    for (const filter_case& c : cases) {
        ASSERT_TRUE(estimator.estimate_compressed_size(input.data(), input.size(), c.filter, c.row_length,
                                                       c.pixel_step, 1))
            << c.name;
        EXPECT_EQ(bytes(estimator.parsed_bytes(), estimator.parsed_bytes() + input.size()), c.expected) << c.name;
    }
}

struct parse_case {
    const char* name;
    bytes input;
    std::uint32_t width;  // RGBA pixels a row; the whole input is rows of this width
};

TEST(lz4_size_estimator, parse_is_a_valid_lz4_block_of_the_estimated_size) {
    bytes far_repeat = random_bytes(66000, 3);  // the copy lies beyond the largest offset
    far_repeat.insert(far_repeat.end(), far_repeat.begin(), far_repeat.end());
    bytes long_literals = random_bytes(700, 4);  // literal runs needing several length bytes
    long_literals.resize(2000, 0);               // then one match needing several length bytes
    const parse_case cases[] = {
        {"13 random bytes", random_bytes(13, 5), 0},
        {"20 zero bytes", bytes(20, 0), 0},
        {"noise", random_bytes(50000, 6), 0},
        {"text", repeated_text(30000), 0},
        {"far repeat", far_repeat, 0},
        {"long literals and match", long_literals, 0},
        {"photo-like rows", photo_like_rows(300, 40), 300},
        {"odd row width", photo_like_rows(77, 13), 77},
    };
    constexpr estimator_filter filters[] = {estimator_filter::none, estimator_filter::up, estimator_filter::sub,
                                            estimator_filter::average, estimator_filter::per_row};
    lz4_size_estimator estimator;
    for (const parse_case& c : cases)
        for (estimator_filter filter : filters)
            for (int mode : all_modes) {
                if (c.width == 0 && filter != estimator_filter::none) continue;
                SCOPED_TRACE(std::string(c.name) + ", filter " + std::to_string(static_cast<int>(filter)) +
                             ", mode " + std::to_string(mode));
                std::vector<lz4_sequence> sequences;
                const auto estimate = estimator.estimate_compressed_size(c.input.data(), c.input.size(), filter,
                                                                         std::size_t {c.width} * 4, 4, mode,
                                                                         sequences);
                ASSERT_TRUE(estimate);
                const bytes parsed(estimator.parsed_bytes(), estimator.parsed_bytes() + c.input.size());
                const bytes block = lz4_block_from(sequences, parsed.data());
                EXPECT_EQ(block.size(), *estimate);
                bytes decoded(c.input.size());
                const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()),
                                                  reinterpret_cast<char*>(decoded.data()),
                                                  static_cast<int>(block.size()), static_cast<int>(decoded.size()));
                ASSERT_EQ(n, static_cast<int>(decoded.size()));
                EXPECT_EQ(decoded, parsed);
            }
}

TEST(lz4_size_estimator, stronger_modes_never_estimate_larger_on_repetitive_rows) {
    const bytes rows = photo_like_rows(512, 64);
    lz4_size_estimator estimator;
    const auto fast = estimator.estimate_filtered_size(rows.data(), 512, 64, 4, estimator_filter::per_row, 0);
    const auto chained = estimator.estimate_filtered_size(rows.data(), 512, 64, 4, estimator_filter::per_row, 2);
    const auto lazy = estimator.estimate_filtered_size(rows.data(), 512, 64, 4, estimator_filter::per_row, 3);
    ASSERT_TRUE(fast && chained && lazy);
    EXPECT_LE(*chained, *fast);
    EXPECT_LE(*lazy, *chained);
    EXPECT_LT(*fast, rows.size());
}

TEST(lz4_size_estimator, reused_object_matches_a_fresh_one) {
    // The table and chain are reset for every estimate: what an earlier, larger input left in
    // them must not leak into the next estimate.
    const bytes large = repeated_text(40000);
    const bytes small = photo_like_rows(40, 10);
    lz4_size_estimator reused;
    for (int mode : all_modes) {
        ASSERT_TRUE(reused.estimate_compressed_size(large.data(), large.size(), estimator_filter::none, 0, 0, mode));
        const auto again = reused.estimate_filtered_size(small.data(), 40, 10, 4, estimator_filter::per_row, mode);
        lz4_size_estimator fresh;
        EXPECT_EQ(again, fresh.estimate_filtered_size(small.data(), 40, 10, 4, estimator_filter::per_row, mode))
            << "mode " << mode;
    }
}

TEST(lz4_size_estimator, refuses_sizes_and_filters_it_cannot_handle) {
    lz4_size_estimator estimator;
    const bytes tiny(16, 0);
    // 65536 x 65536 x 4 bytes wraps to 0 in 32 bits; the checked product refuses it before
    // any byte is read.
    EXPECT_FALSE(estimator.estimate_filtered_size(tiny.data(), 65536, 65536, 4, estimator_filter::per_row, 1));
    EXPECT_FALSE(estimator.estimate_filtered_size(tiny.data(), 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                                  estimator_filter::none, 1));
    EXPECT_FALSE(estimator.estimate_compressed_size(tiny.data(), tiny.size(), static_cast<estimator_filter>(9), 4, 4,
                                                    1));
    EXPECT_EQ(estimator.estimate_filtered_size(tiny.data(), 0, 5, 4, estimator_filter::per_row, 1), 1u);
}

}  // namespace
