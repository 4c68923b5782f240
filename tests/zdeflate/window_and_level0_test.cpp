// The window's edges and level 0's stored blocks, the places where a search or a block could
// leave its buffer. These run in full under the sanitizers, which see any read past the
// window or write past the pending buffer.
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "corpus.h"
#include "stream_driver.h"
#include "zdeflate/zdeflate.h"

namespace zdeflate_test {
namespace {

constexpr unsigned lookahead_margin = 262;  // bytes a search needs ahead of it

// Compresses with `pattern` and checks the round trip; returns the stream.
bytes round_trip(const stream_params& p, const bytes& input, call_pattern pattern) {
    const stream_result r = compress(p, input, pattern);
    EXPECT_TRUE(r.ok) << r.failure;
    const auto decoded = inflate_stream(r.out, p.window_bits);
    EXPECT_TRUE(decoded.has_value() && *decoded == input) << "no round trip";
    return r.out;
}

// Compresses `first` without flushing, then finishes with no more input.
bytes compress_then_finish_empty(const stream_params& p, const bytes& first) {
    z_stream strm{};
    open_stream(strm, p);
    bytes out(zdeflate_bound(&strm, first.size()));
    strm.next_in = const_cast<Bytef*>(first.data());
    strm.avail_in = static_cast<uInt>(first.size());
    strm.next_out = out.data();
    strm.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(zdeflate_write(&strm, Z_NO_FLUSH), Z_OK);
    EXPECT_EQ(zdeflate_write(&strm, Z_FINISH), Z_STREAM_END);
    out.resize(strm.total_out);
    EXPECT_EQ(zdeflate_end(&strm), Z_OK);
    return out;
}

TEST(zdeflate_window_fill, slides_when_the_input_ends_within_the_last_lookahead_of_the_window) {
    // Input that ends with the search position in the window's last 262 bytes. The window used
    // to slide only while input remained, so the final searches compared up to 258 bytes past
    // the window's end. Runs of one byte make every comparison go as far as it can.
    for (int bits : {9, 15}) {
        const std::size_t window = std::size_t{2} << bits;
        for (std::size_t n = window - lookahead_margin - 4; n <= window + 4; n += 5) {
            const bytes run(n, 0x00);
            const bytes text = mixed_corpus(n, static_cast<std::uint32_t>(n));
            for (int level : {1, 2, 9}) {
                for (const bytes* input : {&run, &text}) {
                    const stream_params p{level, Z_DEFAULT_STRATEGY, 8, -bits};
                    SCOPED_TRACE(describe(p) + ", " + std::to_string(n) + " bytes");
                    (void)round_trip(p, *input, call_pattern::one_call);
                    EXPECT_EQ(inflate_stream(compress_then_finish_empty(p, *input), -bits), *input);
                }
            }
        }
    }
}

TEST(zdeflate_window, of_512_bytes_reaches_250_bytes_back) {
    // window_bits 8 is taken as 9; the lookahead leaves 512 - 262 distances.
    std::mt19937 rng(5);
    auto repeated_block = [&](std::size_t distance) {
        bytes block(distance);
        for (auto& b : block) b = static_cast<std::uint8_t>(rng());
        bytes input = block;
        input.insert(input.end(), block.begin(), block.end());
        return input;
    };
    for (int bits : {-8, -9, 9}) {
        const stream_params p{9, Z_DEFAULT_STRATEGY, 8, bits};
        const bytes reach = repeated_block(250);
        const bytes beyond = repeated_block(251);
        EXPECT_LT(round_trip(p, reach, call_pattern::one_call).size(), 300u) << bits;
        EXPECT_GT(round_trip(p, beyond, call_pattern::one_call).size(), 500u) << bits;
    }
}

// Sizes of the stored blocks of a stream that must hold nothing else; empty when a block is
// not stored or the stream does not end with its last block.
std::optional<std::vector<std::size_t>> stored_block_sizes(const bytes& raw) {
    std::vector<std::size_t> sizes;
    std::size_t at = 0;
    for (;;) {
        if (at + 5 > raw.size() || ((raw[at] >> 1) & 3) != 0) return std::nullopt;
        const bool last = raw[at] & 1;
        const std::size_t len = raw[at + 1] | (raw[at + 2] << 8);
        const std::size_t nlen = raw[at + 3] | (raw[at + 4] << 8);
        if ((len ^ 0xFFFF) != nlen || at + 5 + len > raw.size()) return std::nullopt;
        sizes.push_back(len);
        at += 5 + len;
        if (last) break;
    }
    if (at != raw.size()) return std::nullopt;
    return sizes;
}

TEST(zdeflate_level_zero, writes_stored_blocks_that_fit_the_buffer_and_the_format) {
    // Level 0 stores no block longer than the buffer and the format allow: one as long as the
    // window would go through a pending buffer of 512 bytes at memory level 1, and carry a LEN of
    // 65,536 (written as 0) when 64 KiB of input fills the window of a 15-bit stream.
    const std::size_t sizes[] = {1, 65535, 65536, 65537, 150000};
    for (int mem_level : {1, 8, 9}) {
        for (int bits : {-9, -15}) {
            for (std::size_t n : sizes) {
                const stream_params p{0, Z_DEFAULT_STRATEGY, mem_level, bits};
                SCOPED_TRACE(describe(p) + ", " + std::to_string(n) + " bytes");
                for (const bytes& input : {bytes(n, 0x41), mixed_corpus(n, 9)}) {
                    const bytes out = round_trip(p, input, call_pattern::one_call);
                    const auto blocks = stored_block_sizes(out);
                    ASSERT_TRUE(blocks.has_value()) << "a block that is not stored";
                    const std::size_t pending_buffer = std::size_t{4} << (mem_level + 6);
                    for (std::size_t len : *blocks) EXPECT_LE(len + 5, pending_buffer);
                    EXPECT_EQ(compress(p, input, call_pattern::one_call, stream_mode::measure).total_out, out.size());
                    EXPECT_TRUE(stored_block_sizes(compress_then_finish_empty(p, input)).has_value());
                }
            }
        }
    }
}

TEST(zdeflate_measure, counts_an_incompressible_block_after_an_aligned_start_as_it_is_stored) {
    // Header bits and padding, LEN and NLEN, the bytes.
    const bytes input = random_bytes(1000, 77);
    const stream_result r = compress({6, 0, 8, -15}, input, call_pattern::one_call, stream_mode::measure);
    ASSERT_TRUE(r.ok) << r.failure;
    EXPECT_EQ(r.total_out, 1u + 4u + 1000u);
    EXPECT_TRUE(r.out.empty());
}

}  // namespace
}  // namespace zdeflate_test
