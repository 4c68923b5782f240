// Every combination of level, strategy, memory level, window and call pattern: zlib's inflate
// decodes the stream back to the input, and measuring the same calls counts exactly the bytes
// writing produced.
#include <gtest/gtest.h>

#include "corpus.h"
#include "stream_driver.h"

namespace zdeflate_test {
namespace {

constexpr int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
constexpr int mem_levels[] = {1, 8, 9};
constexpr int window_bits[] = {9, -9, 15, -15};
constexpr call_pattern patterns[] = {call_pattern::one_call, call_pattern::byte_at_a_time,
                                     call_pattern::sync_flushes, call_pattern::full_flushes};

// A 32 KiB window slides after 65,274 bytes; a 512-byte one after 762.
constexpr std::size_t large_window_input = 72000;
constexpr std::size_t small_window_input = 6000;

#if defined(__SANITIZE_ADDRESS__)
// Under the sanitizers every level runs with a rotating third of the other dimensions.
constexpr bool full_grid = false;
#else
constexpr bool full_grid = true;
#endif
constexpr std::size_t subset_stride = 3;

class zdeflate_round_trip_grid : public ::testing::TestWithParam<int> {};

TEST_P(zdeflate_round_trip_grid, inflates_to_the_input_and_measures_what_it_writes) {
    const bytes large = mixed_corpus(large_window_input, 7);
    const bytes small = mixed_corpus(small_window_input, 11);
    std::size_t point = 0;
    for (int strategy : strategies)
        for (int mem_level : mem_levels)
            for (int bits : window_bits)
                for (call_pattern pattern : patterns) {
                    if (!full_grid && point++ % subset_stride != static_cast<std::size_t>(GetParam()) % subset_stride)
                        continue;
                    const stream_params p{GetParam(), strategy, mem_level, bits};
                    const bytes& input = std::abs(bits) == 15 ? large : small;
                    SCOPED_TRACE(describe(p) + ", " + describe(pattern));

                    const stream_result written = compress(p, input, pattern, stream_mode::write);
                    ASSERT_TRUE(written.ok) << written.failure;
                    ASSERT_EQ(written.total_out, written.out.size());
                    const auto decoded = inflate_stream(written.out, bits);
                    ASSERT_TRUE(decoded.has_value()) << "inflate refused the stream";
                    ASSERT_TRUE(*decoded == input) << "decoded bytes differ from the input";

                    const stream_result measured = compress(p, input, pattern, stream_mode::measure);
                    ASSERT_TRUE(measured.ok) << measured.failure;
                    ASSERT_EQ(measured.total_out, written.total_out);
                }
}

INSTANTIATE_TEST_SUITE_P(levels, zdeflate_round_trip_grid, ::testing::Range(0, 10),
                         [](const ::testing::TestParamInfo<int>& info) { return "level_" + std::to_string(info.param); });

}  // namespace
}  // namespace zdeflate_test
