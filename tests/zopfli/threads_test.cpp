// The threaded path: the same stream for every thread count and every run, and (under
// ThreadSanitizer) no data race between the workers, the claim counter and the writer.
#include <gtest/gtest.h>

#include <vector>

#include "tests/zopfli/zopfli_test_support.h"
#include "zopfli/deflate.h"

namespace {

using zopfli_test::bytes;

TEST(zopfli_threads, give_the_same_stream_for_every_thread_count_and_run) {
    const bytes data = zopfli_test::mixed_sections(900, 120000, 6000);
    // Level 7 carries statistics from sub-block to sub-block on one thread, so one thread may
    // give another stream than several; among several, the count must not matter.
    const auto reference = zopfli_test::deflate(zopfli_test::options(7, 2, 2), data);
    ASSERT_TRUE(reference.has_value());
    EXPECT_EQ(zopfli_test::inflate_with_zlib(reference->data(), reference->size(), data.size()), data);
    for (const std::uint32_t threads : {2u, 3u, 8u, 12u, 16u}) {
        for (int run = 0; run < 2; ++run) {
            EXPECT_EQ(zopfli_test::deflate(zopfli_test::options(7, threads, 2), data), reference)
                << threads << " threads, run " << run;
        }
    }
    const auto single = zopfli_test::deflate(zopfli_test::options(7, 1, 2), data);
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(zopfli_test::deflate(zopfli_test::options(7, 1, 2), data), single);
    EXPECT_EQ(zopfli_test::inflate_with_zlib(single->data(), single->size(), data.size()), data);
}

TEST(zopfli_threads, race_free_on_two_megabytes) {
    const bytes data = zopfli_test::mixed_sections(910, 2000000, 50000);
    const auto four = zopfli_test::deflate(zopfli_test::options(2, 4, 1), data);
    ASSERT_TRUE(four.has_value());
    EXPECT_EQ(zopfli_test::inflate_with_libdeflate(four->data(), four->size(), data.size()), data);
}

}  // namespace
