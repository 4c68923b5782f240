// The lossy JPEG road per effort level and target quality: time per file and bytes of the
// result, on a 6-megapixel camera-like photograph (quality 90 source, so every target below
// it re-encodes) and with a resize to 1024 pixels. Each iteration rewrites a fresh copy of the
// file through `optimize_jpeg`, as `core -q=Q -jpg-sN` does.
//
//   jpeg_lossy_bench [--benchmark_filter=...]
//
// Counters: `out_bytes` the result's size, `saved_%` against the source.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/jpeg/synthetic_jpeg.h"
#include "core/records/default_flags.h"
#include "core/records/image_context.h"
#include "core/jpg/jpeg_optimizer.h"

namespace {

using bytes = std::vector<std::uint8_t>;

const bytes& source_photo() {
    static const bytes photo = synthetic_jpeg(3000, 2000, false);
    return photo;
}

void write_file(const std::string& path, const bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void run_lossy(benchmark::State& state, std::uint16_t resize_target) {
    const auto level = static_cast<std::uint8_t>(state.range(0));
    const auto quality = static_cast<std::int16_t>(state.range(1));
    const bytes& source = source_photo();
    std::string path = (std::filesystem::temp_directory_path() /
                        ("dravo-jpeg-lossy-bench-" + std::to_string(::getpid()) + ".jpg")).string();
    std::uintmax_t out_bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        write_file(path, source);
        default_flags flags;
        default_flags_init(flags, 2);
        flags.jpeg_level = level;
        flags.quality = quality;
        flags.quality_not_given = false;
        flags.resize_target = resize_target;
        image_context ctx;
        image_context_init(ctx, flags, static_cast<std::uint32_t>(source.size()));
        state.ResumeTiming();
        optimize_jpeg(path.c_str(), &ctx);
        state.PauseTiming();
        out_bytes = std::filesystem::file_size(path);
        state.ResumeTiming();
    }
    std::filesystem::remove(path);
    state.counters["out_bytes"] = static_cast<double>(out_bytes);
    state.counters["saved_%"] = 100.0 * (1.0 - static_cast<double>(out_bytes) / static_cast<double>(source.size()));
}

void BM_lossy_reencode(benchmark::State& state) { run_lossy(state, 0); }
void BM_lossy_resize_1024(benchmark::State& state) { run_lossy(state, 1024); }

// (effort level, quality): the front-end's qualities around the default.
BENCHMARK(BM_lossy_reencode)
    ->ArgsProduct({{0, 1, 2, 3}, {70, 80, 88}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_lossy_resize_1024)->ArgsProduct({{0, 2}, {80}})->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
