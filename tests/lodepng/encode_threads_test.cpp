// Encodes on several threads at once, from a cold start of the filter stage's process-wide
// tables, give exactly the files that one thread gives. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <thread>

#include "lodepng/lodepng.h"
#include "tests/lodepng/encode_support.h"

namespace {

using namespace encode_support;

constexpr unsigned thread_strategies[] = {15, 8, 21, 7, 5, 11};

bytes encode_with(const sample_image& image, unsigned strategy) {
    lodepng::State state;
    prepare_state(state, image);
    state.encoder.filter_strategy = strategy;
    bytes file;
    EXPECT_EQ(lodepng::encode_png(file, image.pixels, image.w, image.h, state, {}), 0u);
    return file;
}

TEST(png_encode_threads, give_the_files_of_a_single_thread) {
    sample_image image = make_sample({"rgba8", 6, 8, false}, content::gradient, 48, 24, 9);
    constexpr std::size_t count = sizeof(thread_strategies) / sizeof(thread_strategies[0]);
    // The threads run first, so that they race for the tables' first use.
    std::vector<bytes> parallel(count);
    {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < count; ++i) {
            threads.emplace_back([&, i] { parallel[i] = encode_with(image, thread_strategies[i]); });
        }
        for (std::thread& t : threads) t.join();
    }
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(parallel[i], encode_with(image, thread_strategies[i])) << "strategy " << thread_strategies[i];
    }
}

}  // namespace
