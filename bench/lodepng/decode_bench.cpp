// Decoding speed of the PNG codec against libpng's simplified reader on the same files:
// synthetic 1024 x 1024 images (smooth gradients with noise, every filter type in turn) in the
// colour modes the engine meets most, decoded to 8-bit RGBA. Run by hand:
//   build/release/bench/lodepng/lodepng_decode_bench
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "lodepng/adam7.h"
#include "lodepng/lodepng.h"

namespace {

using bytes = std::vector<unsigned char>;

constexpr unsigned side = 1024;

void put_be32(bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(v >> s));
}

void put_chunk(bytes& out, const char* type, const bytes& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

struct image_kind {
    unsigned colortype;
    unsigned bitdepth;
    unsigned interlace;
};

// Scanline bytes follow a gradient with a little noise; the filter type cycles so that every
// unfilter path takes its share. Interlaced files get the same bytes cut into the pass sizes.
bytes make_png(const image_kind& kind) {
    unsigned channels = kind.colortype == 2 ? 3 : kind.colortype == 4 ? 2 : kind.colortype == 6 ? 4 : 1;
    unsigned bpp = channels * kind.bitdepth;
    std::mt19937 rng(7);
    bytes scanlines;
    auto add_rows = [&](unsigned w, unsigned h) {
        std::size_t row = (static_cast<std::size_t>(w) * bpp + 7) / 8;
        for (unsigned y = 0; y < h; ++y) {
            scanlines.push_back(static_cast<unsigned char>(y % 5));
            for (std::size_t x = 0; x < row; ++x) scanlines.push_back(static_cast<unsigned char>((rng() & 3) + (x == 0)));
        }
    };
    if (kind.interlace == 0) {
        add_rows(side, side);
    } else {
        for (int pass = 0; pass < 7; ++pass) {
            unsigned x0 = lodepng::adam7_first_column[pass], y0 = lodepng::adam7_first_row[pass];
            unsigned dx = lodepng::adam7_column_step[pass], dy = lodepng::adam7_row_step[pass];
            add_rows((side - x0 + dx - 1) / dx, (side - y0 + dy - 1) / dy);
        }
    }
    uLongf zsize = compressBound(static_cast<uLong>(scanlines.size()));
    bytes z(zsize);
    compress2(z.data(), &zsize, scanlines.data(), static_cast<uLong>(scanlines.size()), 6);
    z.resize(zsize);

    bytes file = {137, 80, 78, 71, 13, 10, 26, 10};
    bytes ihdr;
    put_be32(ihdr, side);
    put_be32(ihdr, side);
    ihdr.insert(ihdr.end(), {static_cast<unsigned char>(kind.bitdepth), static_cast<unsigned char>(kind.colortype),
                             0, 0, static_cast<unsigned char>(kind.interlace)});
    put_chunk(file, "IHDR", ihdr);
    if (kind.colortype == 3) {
        bytes plte;
        for (unsigned i = 0; i < (1u << kind.bitdepth); ++i) plte.insert(plte.end(), {static_cast<unsigned char>(i), 1, 2});
        put_chunk(file, "PLTE", plte);
    }
    put_chunk(file, "IDAT", z);
    put_chunk(file, "IEND", {});
    return file;
}

const image_kind kinds[] = {
    {6, 8, 0}, {6, 8, 1}, {2, 8, 0}, {3, 8, 0}, {0, 1, 0}, {2, 16, 0},
};

void BM_lodepng_decode(benchmark::State& st) {
    bytes file = make_png(kinds[st.range(0)]);
    std::vector<unsigned char> out;
    for (auto _ : st) {
        lodepng::State state;
        out.clear();
        unsigned w = 0, h = 0;
        if (lodepng::decode_png(out, w, h, state, file) != 0) st.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * side * side * 4);
}

void BM_libpng_decode(benchmark::State& st) {
    bytes file = make_png(kinds[st.range(0)]);
    std::vector<unsigned char> out(static_cast<std::size_t>(side) * side * 4);
    for (auto _ : st) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0) st.SkipWithError("libpng refused");
        image.format = PNG_FORMAT_RGBA;
        if (png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) == 0) st.SkipWithError("libpng failed");
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * side * side * 4);
}

// Arguments index `kinds`: RGBA 8, RGBA 8 Adam7, RGB 8, palette 8, grey 1, RGB 16.
BENCHMARK(BM_lodepng_decode)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libpng_decode)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
