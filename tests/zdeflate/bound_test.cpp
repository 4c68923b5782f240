// zdeflate_bound holds for the inputs that cost the most: random bytes, and bytes whose only
// matches are distant 3-byte repeats.
#include <gtest/gtest.h>

#include "corpus.h"
#include "stream_driver.h"
#include "zdeflate/zdeflate.h"

namespace zdeflate_test {
namespace {

// Several stored blocks' worth at every memory level, more than a 32 KiB window's slide.
constexpr std::size_t adversarial_size = 100000;

TEST(zdeflate_bound, holds_for_random_bytes_and_distant_triples) {
    struct input_case {
        const char* name;
        bytes data;
    } const inputs[] = {
        {"random", random_bytes(adversarial_size, 1)},
        {"distant triples", distant_triples(adversarial_size, 2)},
        {"one random byte", random_bytes(1, 3)},
        {"a random row", random_bytes(100, 4)},
        {"nothing", {}},
    };
    // Memory level 8 with a 15-bit window takes the tight bound, the others the general one.
    const stream_params configurations[] = {{0, 0, 8, 15}, {0, 0, 8, -15}, {0, 0, 1, 9}, {0, 3, 9, -9}, {0, 0, 9, -15}};
    for (const input_case& input : inputs) {
        for (stream_params p : configurations) {
            for (int level = 0; level <= 9; ++level) {
                p.level = level;
                SCOPED_TRACE(std::string(input.name) + ", " + describe(p));
                z_stream strm{};
                open_stream(strm, p);
                const unsigned long bound = zdeflate_bound(&strm, input.data.size());
                ASSERT_EQ(zdeflate_end(&strm), p.window_bits < 0 ? Z_DATA_ERROR : Z_OK);
                const stream_result r = compress(p, input.data, call_pattern::one_call);
                ASSERT_TRUE(r.ok) << r.failure;
                EXPECT_LE(r.total_out, bound);
            }
        }
    }
}

TEST(zdeflate_bound, without_a_stream_assumes_the_zlib_wrapper_and_the_general_bound) {
    struct bound_case {
        unsigned long n, expected;
    } const cases[] = {{0, 11}, {1, 14}, {1000, 1152}, {1ul << 20, 1196043}};
    for (const bound_case& c : cases) EXPECT_EQ(zdeflate_bound(nullptr, c.n), c.expected) << c.n;
    EXPECT_EQ(zdeflate_bound(nullptr, ~0ul), ~0ul);
}

}  // namespace
}  // namespace zdeflate_test
