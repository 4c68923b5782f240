// Time of resizing a 12-megapixel RGBA image (4000 × 3000) to a longest side of 1024 and 2048
// through resize_to_target (resampling, sharpening and the clean-up), on one thread and on
// every hardware thread. Run: build/release/bench/pixels/resize_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "core/records/default_flags.h"
#include "core/records/image_context.h"
#include "core/pixels/resize.h"

namespace {

constexpr unsigned source_width = 4000;
constexpr unsigned source_height = 3000;

// Smooth gradients with sensor-like noise and a translucent band, so that every path of the
// RGBA arithmetic is taken about as often as in a photograph with a soft mask.
const std::vector<unsigned char>& source_image() {
    static const std::vector<unsigned char> image = [] {
        std::vector<unsigned char> out(std::size_t{source_width} * source_height * 4);
        std::mt19937 rng(42);
        std::uniform_int_distribution<int> noise(-6, 6);
        for (unsigned y = 0; y < source_height; ++y) {
            for (unsigned x = 0; x < source_width; ++x) {
                unsigned char* px = &out[(std::size_t{y} * source_width + x) * 4];
                px[0] = static_cast<unsigned char>(
                    std::clamp(static_cast<int>(x * 255 / source_width) + noise(rng), 0, 255));
                px[1] = static_cast<unsigned char>(
                    std::clamp(static_cast<int>(y * 255 / source_height) + noise(rng), 0, 255));
                px[2] = static_cast<unsigned char>(std::clamp(128 + noise(rng), 0, 255));
                px[3] = y < source_height / 10 ? static_cast<unsigned char>(y * 255 / (source_height / 10)) : 255;
            }
        }
        return out;
    }();
    return image;
}

void resize_12_megapixels(benchmark::State& state) {
    const auto target = static_cast<std::uint16_t>(state.range(0));
    const unsigned threads = state.range(1) == 0 ? std::thread::hardware_concurrency() : 1;
    default_flags flags;
    default_flags_init(flags, std::thread::hardware_concurrency());
    std::vector<unsigned char> pixels;
    for (auto _ : state) {
        state.PauseTiming();
        pixels = source_image();
        image_context ctx;
        image_context_init(ctx, flags, 0);
        ctx.width = source_width;
        ctx.height = source_height;
        ctx.pixel_count = source_width * source_height;
        ctx.channels = 4;
        ctx.resize_target = target;
        state.ResumeTiming();
        if (resize_to_target(pixels, ctx, threads) != pixel_status::ok) state.SkipWithError("resize failed");
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["threads"] = threads;
    state.SetLabel(state.range(1) == 0 ? "all threads" : "1 thread");
}

// Arguments: target longest side, then 1 for one thread or 0 for every hardware thread.
BENCHMARK(resize_12_megapixels)
    ->ArgNames({"target", "one_thread"})
    ->Args({1024, 1})
    ->Args({1024, 0})
    ->Args({2048, 1})
    ->Args({2048, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
