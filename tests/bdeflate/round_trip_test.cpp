// Every level compresses every input of the table to streams that zlib and libdeflate both
// accept and that give the input back, raw and in the zlib wrapper.
#include <gtest/gtest.h>

#include "tests/bdeflate/fixtures.h"

namespace bdeflate_test {
namespace {

class round_trip : public ::testing::TestWithParam<int> {};

TEST_P(round_trip, both_decoders_give_every_input_back) {
    const compressor_ptr c = make_compressor(GetParam());
    ASSERT_NE(c, nullptr);
    for (const named_input& input : round_trip_inputs()) {
        SCOPED_TRACE(input.name);
        const bytes raw = compress_raw(c.get(), input.data);
        ASSERT_FALSE(raw.empty());
        EXPECT_EQ(zlib_inflate_raw(raw, input.data.size()), input.data);
        EXPECT_EQ(libdeflate_inflate_raw(raw, input.data.size()), input.data);

        const bytes wrapped = compress_zlib(c.get(), input.data);
        ASSERT_EQ(wrapped.size(), raw.size() + 6);
        EXPECT_TRUE(std::equal(raw.begin(), raw.end(), wrapped.begin() + 2)) << "wrapper changed the stream";
        EXPECT_EQ(zlib_inflate_zlib(wrapped, input.data.size()), input.data);
        EXPECT_EQ(libdeflate_inflate_zlib(wrapped, input.data.size()), input.data);
    }
}

// Cheap evidence that the levels compress rather than merely store.
TEST_P(round_trip, compresses_text_and_runs) {
    const compressor_ptr c = make_compressor(GetParam());
    const bytes text = english_like_text(50000, 11);
    const bytes run = bytes(50000, 'z');
    EXPECT_LT(compress_raw(c.get(), text).size(), text.size() * 7 / 10);
    // Level 77 sends every byte as a literal: one bit each at best.
    const std::size_t run_limit = GetParam() == 77 ? run.size() / 7 : run.size() / 100;
    EXPECT_LT(compress_raw(c.get(), run).size(), run_limit);
}

INSTANTIATE_TEST_SUITE_P(levels, round_trip, ::testing::ValuesIn(all_levels),
                         [](const ::testing::TestParamInfo<int>& info) { return "level_" + std::to_string(info.param); });

}  // namespace
}  // namespace bdeflate_test
