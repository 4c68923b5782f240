// The lossy PNG modes on a 12-megapixel photo-like RGBA image (4000 x 3000): the time of mode 3
// (background snap, palette selection and mapping, with and without dithering, and the encode)
// and of mode 2 (residual quantisation and the encode), and the bytes each writes beside the
// lossless reference: the same pixels encoded untouched with the same filter strategy and
// compressor. Qualities 30, 70 and 90. The quantiser's own parts (k-d tree against a full scan)
// are timed by bench/quantiser. Run: build/release/bench/png_lossy/png_lossy_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "core/png/lossless/compressor_choice.h"
#include "core/records/default_flags.h"
#include "core/records/image_context.h"
#include "core/png/png_modes.h"
#include "lodepng/filter_stage.h"
#include "lodepng/lodepng.h"

namespace {

constexpr unsigned width = 4000;
constexpr unsigned height = 3000;

// Light falling over broad shapes with sensor-like noise and a soft translucent mask: about as
// many distinct colours per megapixel as a photograph.
const std::vector<unsigned char>& photo() {
    static const std::vector<unsigned char> image = [] {
        std::vector<unsigned char> out(std::size_t{width} * height * 4);
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> noise(-4, 4);
        auto channel = [&](double v) {
            return static_cast<unsigned char>(std::clamp(static_cast<int>(v * 255.0) + noise(rng), 0, 255));
        };
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x) {
                const double u = double(x) / width, v = double(y) / height;
                const double light = 0.5 + 0.4 * std::sin(5.0 * u + 2.0 * v) * std::cos(3.0 * v - u);
                unsigned char* p = &out[(std::size_t{y} * width + x) * 4];
                p[0] = channel(0.2 + 0.7 * light);
                p[1] = channel(0.1 + 0.6 * light * u + 0.2 * v);
                p[2] = channel(0.15 + 0.5 * (1.0 - light) * v);
                p[3] = v > 0.9 ? static_cast<unsigned char>(255 * (1.0 - v) * 10) : 255;
            }
        return out;
    }();
    return image;
}

image_context context(std::uint8_t mode, unsigned quality, std::uint64_t equal_percent) {
    default_flags flags;
    default_flags_init(flags, std::thread::hardware_concurrency());
    image_context ctx;
    image_context_init(ctx, flags, 0xFFFFFFFF);
    ctx.width = width;
    ctx.height = height;
    ctx.pixel_count = width * height;
    ctx.channels = 4;
    ctx.mode = mode;
    ctx.quality = static_cast<std::uint8_t>(quality);
    ctx.quality_not_given = false;
    ctx.grey = false;
    ctx.single_alpha_value = false;
    ctx.photo_like = true;
    ctx.png_level = 2;
    ctx.equal_percent = equal_percent;
    return ctx;
}

// The untouched pixels as mode 2 would encode them: the yardstick of the bytes saved.
std::size_t lossless_reference_size() {
    static const std::size_t size = [] {
        image_context ctx = context(mode_residual_quantisation, 90, 0);
        lodepng::State state;
        state.encoder.filter_strategy = lodepng::strategy_entropy_passes;
        choose_compressor_lossy(state, &ctx);
        std::vector<unsigned char> file;
        std::vector<unsigned char> pixels = photo();
        return lodepng::encode_png(file, pixels, width, height, state, {}) == 0 ? file.size() : 0;
    }();
    return size;
}

void report(benchmark::State& state, std::size_t written) {
    const std::size_t reference = lossless_reference_size();
    state.counters["bytes"] = static_cast<double>(written);
    state.counters["lossless_bytes"] = static_cast<double>(reference);
    state.counters["saved_percent"] = reference == 0 ? 0.0 : 100.0 * (1.0 - double(written) / double(reference));
}

void mode2_residual_quantisation(benchmark::State& state) {
    const auto quality = static_cast<unsigned>(state.range(0));
    std::vector<unsigned char> file;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<unsigned char> pixels = photo();
        image_context ctx = context(mode_residual_quantisation, quality, 0);
        state.ResumeTiming();
        if (encode_png_reduced(file, pixels.data(), &ctx) != 0) state.SkipWithError("mode 2 failed");
    }
    report(state, file.size());
}

// Full dithering, or the weak dithering of a still image that counts as flat (equal_percent
// 96: strength 0.25 instead of 0.75). Without a resize the palette has 256 entries whatever the
// quality, so mode 3 runs at one quality.
void mode3_palette(benchmark::State& state) {
    const std::uint64_t equal_percent = state.range(0) ? 0 : 96;
    std::vector<unsigned char> file;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<unsigned char> pixels = photo();
        image_context ctx = context(mode_palette, 90, equal_percent);
        state.ResumeTiming();
        if (encode_png_quantized(file, pixels.data(), &ctx) != 0) state.SkipWithError("mode 3 failed");
    }
    report(state, file.size());
    state.SetLabel(state.range(0) ? "dithering 0.75" : "dithering 0.25");
}

BENCHMARK(mode2_residual_quantisation)
    ->ArgName("quality")
    ->Arg(30)
    ->Arg(70)
    ->Arg(90)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

BENCHMARK(mode3_palette)
    ->ArgName("full_dither")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
