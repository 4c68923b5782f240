// Each call is independent of the calls before it and of other compressors on other threads.
#include <gtest/gtest.h>

#include <thread>

#include "tests/bdeflate/fixtures.h"

namespace bdeflate_test {
namespace {

// Compressing a, then b, then a again must give the first stream back, and b from the used
// compressor must equal b from a fresh one, so no state left by an earlier call may change the
// output. b joins random bytes and filtered image rows into one input.
TEST(reuse, one_compressor_gives_the_same_bytes_for_a_b_a) {
    const bytes a = english_like_text(120000, 1);
    bytes b = random_bytes(40000, 2);
    const bytes rows = filtered_image_rows(200, 150, 3);
    b.insert(b.end(), rows.begin(), rows.end());
    for (int level : all_levels) {
        const compressor_ptr c = make_compressor(level);
        const bytes first = compress_raw(c.get(), a);
        const bytes other = compress_raw(c.get(), b);
        EXPECT_EQ(compress_raw(c.get(), a), first) << level;
        const compressor_ptr fresh = make_compressor(level);
        EXPECT_EQ(compress_raw(fresh.get(), b), other) << level;
    }
}

TEST(reuse, two_threads_with_their_own_compressors_give_the_same_bytes) {
    // The lambda is invoked at once so the joined input can be built in place and still be const.
    const bytes input = [] {
        bytes v = english_like_text(150000, 4);
        const bytes rows = filtered_image_rows(160, 160, 5);
        v.insert(v.end(), rows.begin(), rows.end());
        return v;
    }();
    for (int level : all_levels) {
        const compressor_ptr alone = make_compressor(level);
        const bytes expected = compress_raw(alone.get(), input);
        bytes results[2];
        std::thread workers[2];
        // Each thread builds its own compressor and writes only its own results slot. The slots
        // are read only after both joins, and each must match the stream from a compressor that
        // ran alone.
        for (int t = 0; t < 2; ++t)
            workers[t] = std::thread([&, t] {
                const compressor_ptr own = make_compressor(level);
                results[t] = compress_raw(own.get(), input);
            });
        for (auto& w : workers) w.join();
        EXPECT_EQ(results[0], expected) << level;
        EXPECT_EQ(results[1], expected) << level;
    }
}

}  // namespace
}  // namespace bdeflate_test
