// Time of each image measurement of the still-PNG road on a 12-megapixel RGBA image (4000 ×
// 3000): a photograph-like one (noise on gradients, a translucent band, thousands of colours)
// and a flat one (large areas of one colour, few colours). Run:
// build/release/bench/png_analysis/png_analysis_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core/records/default_flags.h"
#include "core/records/image_context.h"
#include "core/analysis/png_analysis.h"

namespace {

constexpr unsigned width = 4000;
constexpr unsigned height = 3000;

std::vector<unsigned char> make_image(bool photo) {
    std::vector<unsigned char> out(std::size_t{width} * height * 4);
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            unsigned char* px = &out[(std::size_t{y} * width + x) * 4];
            if (photo) {
                // Photo branch: red follows x and green follows y, each with noise in [-6, 6]
                // clamped to 0..255; alpha ramps over the top tenth, e.g. y = 150 gives 150 * 255
                // / 300 = 127, and is 255 below it.
                px[0] = static_cast<unsigned char>(std::clamp(static_cast<int>(x * 255 / width) + noise(rng), 0, 255));
                px[1] = static_cast<unsigned char>(std::clamp(static_cast<int>(y * 255 / height) + noise(rng), 0, 255));
                px[2] = static_cast<unsigned char>(std::clamp(128 + noise(rng), 0, 255));
                px[3] = y < height / 10 ? static_cast<unsigned char>(y * 255 / (height / 10)) : 255;
            } else {
                // Flat branch: 500 × 500 blocks take one of four levels, 0, 60, 120 or 180, with
                // blue mirrored. For example, x = 1200 and y = 700 give (2 + 1) % 4 * 60 = 180 and
                // blue 75.
                const unsigned char v = static_cast<unsigned char>((x / 500 + y / 500) % 4 * 60);
                px[0] = v;
                px[1] = v;
                px[2] = static_cast<unsigned char>(255 - v);
                px[3] = 255;
            }
        }
    }
    return out;
}

const std::vector<unsigned char>& image(bool photo) {
    // Every call passes both declarations, so the first call builds both images once, before any
    // timed loop reads them.
    static const std::vector<unsigned char> photo_image = make_image(true);
    static const std::vector<unsigned char> flat_image = make_image(false);
    return photo ? photo_image : flat_image;
}

image_context context() {
    default_flags flags;
    default_flags_init(flags, 8);
    image_context ctx;
    image_context_init(ctx, flags, 0);
    ctx.width = width;
    ctx.height = height;
    // 4000 * 3000 = 12,000,000 pixels, which fits in an unsigned.
    ctx.pixel_count = width * height;
    ctx.channels = 4;
    ctx.grey = false;
    return ctx;
}

// Each registration below instantiates this with one analysis step. Argument 1 selects the photo
// and 0 the flat image.
template <void (*step)(const unsigned char*, image_context*)>
void measure(benchmark::State& state) {
    const bool photo = state.range(0) == 1;
    const std::vector<unsigned char>& pixels = image(photo);
    for (auto _ : state) {
        // A fresh context is built on every iteration, so no step sees a result left by an earlier
        // run. Its setup time is counted in the timing.
        image_context ctx = context();
        ctx.grey = true;  // check_grey scans until it finds colour
        ctx.mode = mode_lossless;
        step(pixels.data(), &ctx);
        benchmark::DoNotOptimize(ctx);
    }
    state.SetLabel(photo ? "photo" : "flat");
    // Items are pixels, so the reported rate is pixels per second.
    state.SetItemsProcessed(state.iterations() * width * height);
}

// A grey image is scanned to its end: the worst case of check_grey.
void check_grey_whole_image(benchmark::State& state) {
    // This is a copy of the photo with green and blue set to red, so every pixel is grey and alpha
    // is kept. It is made before timing starts.
    std::vector<unsigned char> grey = image(true);
    for (std::size_t i = 0; i < grey.size(); i += 4) grey[i + 1] = grey[i + 2] = grey[i];
    for (auto _ : state) {
        image_context ctx = context();
        ctx.grey = true;
        check_grey(grey.data(), &ctx);
        benchmark::DoNotOptimize(ctx);
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}

BENCHMARK(check_grey_whole_image)->Unit(benchmark::kMillisecond);
BENCHMARK(measure<alpha_statistics>)->Name("alpha_statistics")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(measure<count_colours>)->Name("count_colours")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(measure<neighbour_statistics>)->Name("neighbour_statistics")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
