// Encoding time and file size per filter strategy on a mixed image set. Synthetic 512 x 512 images (a photo-like RGB ramp with noise, a flat
// graphic with text-like detail, an RGBA sprite whose transparent pixels hold noise, a grey
// scan) and any PNG files named on the command line (encoded in their own colour mode); every
// encode compresses with bdeflate level 9. The filter stage's time is also given per image row,
// the price of a trial strategy's five trial compressions per line.
//
// The per-line zlib trial runs only on images whose fingerprint the encoder recognises; its rows
// run it on every image, with three tunings of the fingerprint table, through the filter stage,
// and give the size of the file the encoder would write: the filtered block compressed by the
// same hook, plus the image's chunk and zlib framing (measured on its fixed-None file). Run by
// hand:
//   build/release/bench/lodepng/lodepng_encode_bench [--repeat N] [file.png...]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bdeflate/bdeflate.h"
#include "lodepng/filter_stage.h"
#include "lodepng/lodepng.h"
#include "lodepng/zlib_framing.h"

namespace {

using bytes = std::vector<unsigned char>;
using clock_type = std::chrono::steady_clock;

constexpr unsigned side = 512;
constexpr int compressor_level = 9;

struct strategy_row {
    unsigned code;
    const char* name;
};

constexpr strategy_row strategies[] = {
    {0, "fixed None"},          {1, "fixed Sub"},          {2, "fixed Up"},
    {3, "fixed Average"},       {4, "fixed Paeth"},        {7, "minimum_sum"},
    {8, "entropy_passes"},      {15, "integer_entropy"},   {21, "magnitude_runs"},
    {20, "pair_trial_level0"},  {5, "pair_trial_level4"},  {19, "pair_trial_level77"},
    {11, "cumulative_zlib_trial"},
};

// Tunings of the per-line trial (good, lazy and nice, chain), named chain / lazy / good as in
// the fingerprint table: its cheapest row, a middle one and its longest chain.
struct line_trial_row {
    lodepng::line_trial_tuning tuning;
    const char* name;
};

const line_trial_row line_trials[] = {
    {{true, 1, 1, 1}, "line_zlib_trial 1/1/1"},
    {{true, 16, 64, 64}, "line_zlib_trial 64/64/16"},
    {{true, 12, 80, 768}, "line_zlib_trial 768/80/12"},
};

struct image {
    std::string name;
    unsigned w = 0, h = 0;
    unsigned colortype = 6, bitdepth = 8;
    bytes palette;  // RGBA entries of a palette file
    bytes pixels;
};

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

unsigned char clamp(double v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); }

image photo() {
    image im{"photo rgb", side, side, 2, 8, {}, {}};
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0, 4);
    for (unsigned y = 0; y < side; ++y) {
        for (unsigned x = 0; x < side; ++x) {
            double s = std::sin(x / 37.0) * std::cos(y / 53.0);
            im.pixels.push_back(clamp(128 + 90 * s + noise(rng)));
            im.pixels.push_back(clamp(x * 255.0 / side + noise(rng)));
            im.pixels.push_back(clamp(y * 200.0 / side + 30 * s + noise(rng)));
        }
    }
    return im;
}

image graphic() {
    image im{"graphic rgb", side, side, 2, 8, {}, {}};
    std::mt19937 rng(2);
    for (unsigned y = 0; y < side; ++y) {
        for (unsigned x = 0; x < side; ++x) {
            unsigned panel = (x / 128 + y / 96) % 4;
            unsigned char r = static_cast<unsigned char>(40 + 60 * panel), g = 200, b = static_cast<unsigned char>(250 - 50 * panel);
            // Text-like glyph cells: dark strokes in 8 x 12 cells.
            bool stroke = (y % 12 < 9) && (x % 8 < 6) && ((rng() % 3) == 0) && (y / 12) % 3 == 1;
            if (stroke) r = g = b = 20;
            im.pixels.insert(im.pixels.end(), {r, g, b});
        }
    }
    return im;
}

image sprite() {
    image im{"sprite rgba", side, side, 6, 8, {}, {}};
    std::mt19937 rng(3);
    for (unsigned y = 0; y < side; ++y) {
        for (unsigned x = 0; x < side; ++x) {
            double dx = x - side / 2.0, dy = y - side / 2.0;
            bool inside = dx * dx + dy * dy < (side / 3.0) * (side / 3.0);
            if (!inside) {
                // Invisible, but filled with noise: what transparent-pixel cleaning is for.
                im.pixels.insert(im.pixels.end(), {static_cast<unsigned char>(rng()), static_cast<unsigned char>(rng()),
                                                   static_cast<unsigned char>(rng()), 0});
                continue;
            }
            im.pixels.insert(im.pixels.end(), {clamp(200 - dx / 2), clamp(120 + dy / 3), 60, clamp(255 - (rng() % 8))});
        }
    }
    return im;
}

image scan() {
    image im{"grey scan", side, side, 0, 8, {}, {}};
    std::mt19937 rng(4);
    for (unsigned y = 0; y < side; ++y) {
        for (unsigned x = 0; x < side; ++x) im.pixels.push_back(clamp(220 - (x + y) / 8.0 + static_cast<int>(rng() % 9) - 4));
    }
    return im;
}

bool load(image& im, const std::string& path) {
    std::vector<unsigned char> file;
    if (lodepng::read_whole_file(file, path) != lodepng::read_status::ok) return false;
    lodepng::State state;
    state.decoder.color_convert = 0;
    if (lodepng::decode_png(im.pixels, im.w, im.h, state, file) != 0) return false;
    im.name = path.substr(path.find_last_of('/') + 1);
    im.colortype = state.info_raw.colortype;
    im.bitdepth = state.info_raw.bitdepth;
    if (state.info_raw.palette != nullptr) {
        im.palette.assign(state.info_raw.palette, state.info_raw.palette + 4 * state.info_raw.palettesize);
    }
    return true;
}

void describe(lodepng::color_mode& mode, const image& im) {
    lodepng::palette_clear(mode);
    mode.colortype = im.colortype;
    mode.bitdepth = im.bitdepth;
    for (std::size_t i = 0; i + 3 < im.palette.size(); i += 4) {
        (void)lodepng::palette_append(mode, im.palette[i], im.palette[i + 1], im.palette[i + 2], im.palette[i + 3]);
    }
}

double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

struct totals {
    double filter_ms = 0;
    double encode_ms = 0;
    std::size_t size = 0;
};

void prepare(lodepng::State& state, const image& im, unsigned code) {
    describe(state.info_raw, im);
    describe(state.info_png.color, im);
    state.encoder.auto_convert = 0;
    state.encoder.filter_strategy = code;
    state.encoder.compress.compress_callback = hook;
}

// The filter stage alone, averaged over `repeat` runs; its block stays in `filtered`.
double time_filter(lodepng::malloc_buffer& filtered, const image& im, const lodepng::State& state,
                   const lodepng::line_trial_tuning& tuning, int repeat) {
    double ms = 0;
    for (int r = 0; r < repeat; ++r) {
        auto start = clock_type::now();
        if (lodepng::pre_process_scanlines(filtered, im.pixels.data(), im.w, im.h, state.info_png, state.encoder,
                                           false, tuning) != 0) {
            std::fprintf(stderr, "filter stage failed on %s\n", im.name.c_str());
        }
        ms += ms_since(start) / repeat;
    }
    return ms;
}

// The zlib stream of a filtered block as the encoder makes it; 0 when the hook fails.
std::size_t stream_size(const lodepng::malloc_buffer& filtered, const lodepng::State& state) {
    lodepng::malloc_buffer stream;
    if (lodepng::zlib_compress(stream, filtered.data(), filtered.size(), state.encoder.compress) != 0) return 0;
    return stream.size();
}

totals run_strategy(const std::vector<image>& set, unsigned code, int repeat) {
    totals t;
    for (const image& im : set) {
        lodepng::State state;
        prepare(state, im, code);
        lodepng::malloc_buffer filtered;
        t.filter_ms += time_filter(filtered, im, state, {}, repeat);
        for (int r = 0; r < repeat; ++r) {
            auto start = clock_type::now();
            bytes file;
            if (lodepng::encode_png(file, im.pixels, im.w, im.h, state, {}) != 0) {
                std::fprintf(stderr, "encode failed on %s\n", im.name.c_str());
            }
            t.encode_ms += ms_since(start) / repeat;
            if (r == 0) t.size += file.size();
        }
    }
    return t;
}

// Filter time, filter-and-compress time and the file size the encoder would give, had the
// fingerprint chosen the per-line trial with `tuning`.
totals run_line_trial(const std::vector<image>& set, const lodepng::line_trial_tuning& tuning, int repeat) {
    totals t;
    for (const image& im : set) {
        lodepng::State state;
        prepare(state, im, 0);
        bytes plain_file;
        lodepng::malloc_buffer filtered;
        if (lodepng::encode_png(plain_file, im.pixels, im.w, im.h, state, {}) != 0 ||
            lodepng::pre_process_scanlines(filtered, im.pixels.data(), im.w, im.h, state.info_png, state.encoder,
                                           false, {}) != 0) {
            std::fprintf(stderr, "encode failed on %s\n", im.name.c_str());
            continue;
        }
        // Everything of the file but the compressed bytes: signature, chunks, zlib framing.
        std::size_t framing = plain_file.size() - stream_size(filtered, state);
        state.encoder.filter_strategy = lodepng::strategy_entropy_passes;
        double filter_ms = time_filter(filtered, im, state, tuning, repeat);
        t.filter_ms += filter_ms;
        double compress_ms = 0;
        std::size_t stream = 0;
        for (int r = 0; r < repeat; ++r) {
            auto start = clock_type::now();
            stream = stream_size(filtered, state);
            compress_ms += ms_since(start) / repeat;
        }
        t.encode_ms += filter_ms + compress_ms;
        t.size += framing + stream;
    }
    return t;
}

void print_row(const char* name, const char* code, const totals& t, std::size_t rows, std::size_t raw) {
    std::printf("%-26s %4s %11.1f %9.2f %11.1f %12zu %7.2f%%\n", name, code, t.filter_ms,
                1000.0 * t.filter_ms / static_cast<double>(rows), t.encode_ms, t.size,
                100.0 * static_cast<double>(t.size) / static_cast<double>(raw));
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 3;
    std::vector<image> set = {photo(), graphic(), sprite(), scan()};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::atoi(argv[++i]);
            if (repeat < 1) repeat = 1;
            continue;
        }
        image im;
        if (load(im, argv[i])) {
            set.push_back(std::move(im));
        } else {
            std::fprintf(stderr, "skipped %s: not a PNG the codec reads\n", argv[i]);
        }
    }
    std::size_t raw = 0;
    std::size_t rows = 0;
    for (const image& im : set) {
        raw += im.pixels.size();
        rows += im.h;
    }
    std::printf("%zu images, %zu rows, %zu raw bytes, bdeflate level %d, times averaged over %d runs\n", set.size(),
                rows, raw, compressor_level, repeat);
    std::printf("%-26s %4s %11s %9s %11s %12s %8s\n", "strategy", "code", "filter ms", "us/row", "encode ms", "bytes",
                "% raw");
    for (const strategy_row& s : strategies) {
        print_row(s.name, std::to_string(s.code).c_str(), run_strategy(set, s.code, repeat), rows, raw);
    }
    for (const line_trial_row& l : line_trials) print_row(l.name, "-", run_line_trial(set, l.tuning, repeat), rows, raw);
    return 0;
}
