// Palette orders: the time each order mode takes to order the palette of a 512 x 512 palette
// image of 16, 64 and 256 colours, and the size of the file it then gives (counter "bytes",
// bdeflate level 9, filter strategy 8). The images are smooth blobs and stripes drawn from a
// palette in random order, as a quantiser leaves them; mode 0 (the order of first appearance)
// is the baseline. The co-occurrence modes run without and with the widest improvement pass
// (weight3 24). Run by hand:
//   build/release/bench/lodepng/lodepng_palette_order_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "bdeflate/bdeflate.h"
#include "lodepng/lodepng.h"
#include "lodepng/palette_order.h"

namespace {

using bytes = std::vector<unsigned char>;

constexpr unsigned side = 512;
constexpr int compressor_level = 9;

unsigned hook(unsigned char** out, std::size_t* out_size, const unsigned char* in, std::size_t in_size,
              const lodepng::compress_settings*) {
    bdeflate_compressor* c = bdeflate_alloc_compressor(compressor_level);
    if (c == nullptr) return 83;
    std::size_t room = bdeflate_compress_bound(c, in_size);
    auto* block = static_cast<unsigned char*>(std::malloc(room));
    std::size_t size = block == nullptr ? 0 : bdeflate_compress(c, in, in_size, block, room);
    bdeflate_free_compressor(c);
    if (size == 0) {
        std::free(block);
        return 83;
    }
    *out = block;
    *out_size = size;
    return 0;
}

// RGBA pixels of `colours` distinct colours: a smooth field quantised to the colour count, each
// level mapped through a random permutation to a random colour, a few translucent ones.
bytes palette_image(unsigned colours) {
    std::mt19937 rng(colours);
    std::vector<unsigned char> palette;
    for (unsigned i = 0; i < colours; ++i) {
        unsigned level = i * 255 / (colours - 1);
        palette.push_back(static_cast<unsigned char>(level));
        palette.push_back(static_cast<unsigned char>((level * 3 + rng() % 40) & 255));
        palette.push_back(static_cast<unsigned char>(255 - level));
        palette.push_back(static_cast<unsigned char>(i % 11 == 5 ? 128 : 255));
    }
    std::vector<unsigned> permutation(colours);
    for (unsigned i = 0; i < colours; ++i) permutation[i] = i;
    std::shuffle(permutation.begin(), permutation.end(), rng);
    bytes pixels;
    pixels.reserve(std::size_t{side} * side * 4);
    for (unsigned y = 0; y < side; ++y) {
        for (unsigned x = 0; x < side; ++x) {
            double field = 0.5 + 0.25 * std::sin(x / 41.0) * std::cos(y / 29.0) + 0.25 * std::sin((x + y) / 97.0);
            auto level = static_cast<unsigned>(field * (colours - 1) + 0.5);
            if (level >= colours) level = colours - 1;
            const unsigned char* e = palette.data() + 4 * permutation[level];
            pixels.insert(pixels.end(), e, e + 4);
        }
    }
    return pixels;
}

const bytes& image_of(unsigned colours) {
    static const bytes images[] = {palette_image(16), palette_image(64), palette_image(256)};
    return images[colours == 16 ? 0 : colours == 64 ? 1 : 2];
}

lodepng::palette_order_settings settings_for(unsigned mode, float weight3) {
    lodepng::palette_order_settings order;
    order.order_mode = mode;
    order.weight0 = order.weight1 = order.weight2 = 1;
    order.weight3 = weight3;
    return order;
}

// args: order mode, colour count, weight3.
void palette_order(benchmark::State& bench) {
    const auto mode = static_cast<unsigned>(bench.range(0));
    const auto colours = static_cast<unsigned>(bench.range(1));
    const auto order = settings_for(mode, static_cast<float>(bench.range(2)));
    const bytes& pixels = image_of(colours);

    lodepng::State state;
    state.encoder.compress.compress_callback = hook;
    bytes file;
    if (lodepng::encode_png(file, pixels, side, side, state, order) != 0 || state.output_mode.colortype != 3) {
        bench.SkipWithError("encode failed or wrote no palette");
        return;
    }
    bench.counters["bytes"] = static_cast<double>(file.size());

    // The order of first appearance, as the automatic colour choice hands it to the order.
    lodepng::State first;
    first.encoder.compress.compress_callback = hook;
    bytes unused;
    if (lodepng::encode_png(unused, pixels, side, side, first, {}) != 0) return;
    for (auto _ : bench) {
        lodepng::color_mode palette;
        if (lodepng::color_mode_copy(palette, first.output_mode) != 0 ||
            lodepng::order_palette_entries(palette, palette.palettesize, pixels.data(), side, side, order) != 0) {
            bench.SkipWithError("order failed");
            return;
        }
        benchmark::DoNotOptimize(palette.palette);
    }
}

void all_modes(benchmark::internal::Benchmark* b) {
    for (int colours : {16, 64, 256}) {
        for (int mode = 0; mode <= 36; ++mode) {
            b->Args({mode, colours, 0});
            if (mode >= 10 && mode <= 35) b->Args({mode, colours, 24});
        }
    }
}

BENCHMARK(palette_order)->Apply(all_modes)->ArgNames({"mode", "colours", "weight3"})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
