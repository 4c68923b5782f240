// bdeflate beside libdeflate: compressed size per kind of data and speed, for every bdeflate
// level and libdeflate's levels 1 to 12, printed as one table.
//
//   bdeflate_bench [--repeat N] [file...]
//
// The default set has three kinds of data: filtered image rows (the bundled sample PNGs and a
// synthetic photo-like image, each row behind a Paeth filter byte, as a PNG encoder hands them
// to its compressor), text (the system's licence texts) and binary (the shell's executable).
// Files given on the command line replace the set, one kind each. Speed is input megabytes
// (10^6 bytes) per second of the fastest of N runs (default 3).
//
// With the default set a second table follows: the sizes of one case of long matches, the
// rows of a palette wallpaper whose diagonal gradient runs in bands of about 20 equal bytes,
// each row the one above shifted. Level 8 is far weaker there than levels 7 and 9: its nice
// length of 20 ends each search at the first 20-byte match, which in such rows is the run at
// distance 1, so the matches of the row above, which go on for 258 bytes, are never seen. The
// level table asks for that (a cheap near-optimal level); the case shows what it costs.
#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bdeflate/bdeflate.h"

namespace {

using bytes = std::vector<unsigned char>;

struct data_kind {
    std::string name;
    bytes data;
};

bytes read_file(const std::filesystem::path& path, std::size_t limit = SIZE_MAX) {
    std::ifstream in(path, std::ios::binary);
    bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() > limit) b.resize(limit);
    return b;
}

// Appends RGBA rows, each behind a Paeth filter byte.
void append_paeth_rows(bytes& out, const bytes& rgba, std::size_t width, std::size_t height) {
    constexpr std::size_t channels = 4;
    constexpr unsigned char paeth_filter = 4;
    const std::size_t stride = width * channels;
    for (std::size_t y = 0; y < height; ++y) {
        out.push_back(paeth_filter);
        for (std::size_t i = 0; i < stride; ++i) {
            const int a = i >= channels ? rgba[y * stride + i - channels] : 0;
            const int b = y > 0 ? rgba[(y - 1) * stride + i] : 0;
            const int c = (i >= channels && y > 0) ? rgba[(y - 1) * stride + i - channels] : 0;
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            const int pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            out.push_back(static_cast<unsigned char>(rgba[y * stride + i] - pred));
        }
    }
}

bool append_png_rows(bytes& out, const std::filesystem::path& path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    bytes rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return false;
    append_paeth_rows(out, rgba, image.width, image.height);
    return true;
}

// Smooth shading, edges and sensor-like noise: what photographs look like to a PNG filter.
void append_synthetic_rows(bytes& out) {
    constexpr std::size_t width = 640, height = 480;
    std::mt19937 rng(7);
    bytes rgba(width * height * 4);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            unsigned char* px = &rgba[(y * width + x) * 4];
            const double shade = 0.5 + 0.5 * std::sin(static_cast<double>(x) / 40.0) * std::cos(static_cast<double>(y) / 55.0);
            const bool sky = y < height / 3 + 20 * std::sin(static_cast<double>(x) / 70.0);
            for (int ch = 0; ch < 3; ++ch) {
                const double base = sky ? 120 + 40 * ch + 30 * shade : 60 + 50 * shade * (ch + 1);
                px[ch] = static_cast<unsigned char>(std::clamp(base + static_cast<int>(rng() % 5) - 2, 0.0, 255.0));
            }
            px[3] = 255;
        }
    append_paeth_rows(out, rgba, width, height);
}

// A 2048 x 1542 palette wallpaper: a diagonal gradient over 243 entries in bands, each row
// behind filter byte 0 (as a PNG encoder hands palette rows to its compressor).
data_kind banded_palette_rows() {
    constexpr std::size_t width = 2048, height = 1542;
    constexpr unsigned entries = 243;
    data_kind kind{"banded rows", {}};
    kind.data.reserve((width + 1) * height);
    for (std::size_t y = 0; y < height; ++y) {
        kind.data.push_back(0);
        for (std::size_t x = 0; x < width; ++x) {
            const auto band = static_cast<unsigned>((static_cast<double>(x) * 0.7 + static_cast<double>(y) * 1.1) / 14.0);
            kind.data.push_back(static_cast<unsigned char>(band % entries));
        }
    }
    return kind;
}

std::vector<data_kind> default_set() {
    std::vector<data_kind> set;
    data_kind rows{"image rows", {}};
    for (const char* name : {"gradient.png", "sprite.png", "icon.png"})
        if (!append_png_rows(rows.data, std::filesystem::path(DRAVO_SAMPLES_DIR) / name))
            std::fprintf(stderr, "bdeflate_bench: cannot read sample %s\n", name);
    append_synthetic_rows(rows.data);
    set.push_back(std::move(rows));

    data_kind text{"text", {}};
    const std::filesystem::path licences = "/usr/share/common-licenses";
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(licences))
        for (const auto& entry : std::filesystem::directory_iterator(licences))
            if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        const bytes b = read_file(f);
        text.data.insert(text.data.end(), b.begin(), b.end());
    }
    set.push_back(std::move(text));

    constexpr std::size_t binary_limit = 1 << 20;
    set.push_back({"binary", read_file("/bin/bash", binary_limit)});
    return set;
}

struct result {
    std::string compressor;
    int level;
    std::vector<std::size_t> sizes;
    double seconds;  // all kinds, fastest run each
    bool round_trip;
};

template <typename Compress>
result measure(const std::string& name, int level, const std::vector<data_kind>& set, int repeat, Compress compress,
               libdeflate_decompressor* checker) {
    result r{name, level, {}, 0.0, true};
    for (const data_kind& kind : set) {
        bytes out(kind.data.size() + kind.data.size() / 8 + 1024);
        double best = 1e30;
        std::size_t size = 0;
        for (int i = 0; i < repeat; ++i) {
            const auto start = std::chrono::steady_clock::now();
            size = compress(kind.data, out);
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        bytes back(kind.data.size());
        std::size_t back_size = 0;
        r.round_trip &= size != 0 &&
                        libdeflate_deflate_decompress(checker, out.data(), size, back.data(), back.size(), &back_size) ==
                            LIBDEFLATE_SUCCESS &&
                        back_size == kind.data.size() && back == kind.data;
        r.sizes.push_back(size);
        r.seconds += best;
    }
    return r;
}

void print_long_match_case(int repeat) {
    const std::vector<data_kind> set = {banded_palette_rows()};
    libdeflate_decompressor* checker = libdeflate_alloc_decompressor();
    std::printf("\nlong matches: %s, %zu bytes\n", set[0].name.c_str(), set[0].data.size());
    for (int level : {6, 7, 8, 80, 88, 89, 9, 10, 11, 12}) {
        bdeflate_compressor* c = bdeflate_alloc_compressor(level);
        const result r = measure("bdeflate", level, set, repeat, [&](const bytes& in, bytes& out) {
            return bdeflate_compress(c, in.data(), in.size(), out.data(), out.size());
        }, checker);
        bdeflate_free_compressor(c);
        std::printf("%-11s %5d %14zu%s\n", r.compressor.c_str(), r.level, r.sizes[0],
                    r.round_trip ? "" : "  ROUND TRIP FAILED");
    }
    for (int level : {8, 9, 12}) {
        libdeflate_compressor* c = libdeflate_alloc_compressor(level);
        const result r = measure("libdeflate", level, set, repeat, [&](const bytes& in, bytes& out) {
            return libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
        }, checker);
        libdeflate_free_compressor(c);
        std::printf("%-11s %5d %14zu%s\n", r.compressor.c_str(), r.level, r.sizes[0],
                    r.round_trip ? "" : "  ROUND TRIP FAILED");
    }
    libdeflate_free_decompressor(checker);
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 3;
    std::vector<data_kind> set;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else {
            set.push_back({std::filesystem::path(argv[i]).filename().string(), read_file(argv[i])});
        }
    }
    const bool default_kinds = set.empty();
    if (default_kinds) set = default_set();
    std::size_t total_in = 0;
    for (const auto& kind : set) total_in += kind.data.size();

    libdeflate_decompressor* checker = libdeflate_alloc_decompressor();
    std::vector<result> results;
    for (int level : {0, 1, 2, 3, 4, 5, 6, 7, 8, 80, 88, 89, 9, 10, 11, 12, 13, 77}) {
        bdeflate_compressor* c = bdeflate_alloc_compressor(level);
        results.push_back(measure("bdeflate", level, set, repeat, [&](const bytes& in, bytes& out) {
            return bdeflate_compress(c, in.data(), in.size(), out.data(), out.size());
        }, checker));
        bdeflate_free_compressor(c);
    }
    for (int level = 1; level <= 12; ++level) {
        libdeflate_compressor* c = libdeflate_alloc_compressor(level);
        results.push_back(measure("libdeflate", level, set, repeat, [&](const bytes& in, bytes& out) {
            return libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
        }, checker));
        libdeflate_free_compressor(c);
    }
    libdeflate_free_decompressor(checker);

    std::printf("%-11s %5s", "compressor", "level");
    for (const auto& kind : set) std::printf(" %14s", kind.name.c_str());
    std::printf(" %12s %7s %8s\n", "total", "ratio", "MB/s");
    std::printf("%-11s %5s", "input", "");
    for (const auto& kind : set) std::printf(" %14zu", kind.data.size());
    std::printf(" %12zu\n", total_in);
    for (const result& r : results) {
        std::size_t total = 0;
        std::printf("%-11s %5d", r.compressor.c_str(), r.level);
        for (std::size_t s : r.sizes) {
            std::printf(" %14zu", s);
            total += s;
        }
        std::printf(" %12zu %6.2f%% %8.1f%s\n", total, 100.0 * static_cast<double>(total) / static_cast<double>(total_in),
                    static_cast<double>(total_in) / r.seconds / 1e6, r.round_trip ? "" : "  ROUND TRIP FAILED");
    }
    if (default_kinds) print_long_match_case(repeat);
    return 0;
}
