// zopfli beside bdeflate's strongest levels: compressed size per kind of data and speed, per
// zopfli level and iteration count, and one thread against eight on a large input.
//
//   zopfli_bench [--repeat N] [file...]
//
// The default set has three kinds of data: filtered image rows (the bundled sample PNGs'
// image data as their encoder filtered it, and a synthetic image behind Sub filters), text
// (the system's licence texts) and binary (the start of the shell's executable), each capped
// at 256 KB so that the slow settings finish in reasonable time. Files given on the command
// line replace the set, one kind each. The large input is the set repeated to 6 MB, each copy
// offset by one byte value so that it is not a plain repeat; it crosses a master-block
// boundary. Speed is input megabytes (10^6 bytes) per second of the fastest of N runs (default
// 1). Every stream is inflated by libdeflate and compared with its input.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bdeflate/bdeflate.h"
#include "zopfli/deflate.h"

namespace {

using bytes = std::vector<unsigned char>;

constexpr std::size_t kind_limit = 256 * 1024;
constexpr std::size_t large_size = 6000000;
constexpr std::size_t png_signature_bytes = 8;
constexpr std::size_t chunk_overhead_bytes = 12;  // length, type, CRC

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

std::uint32_t big_endian(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The filtered rows a PNG file carries: its IDAT data, inflated.
bool append_idat_rows(bytes& out, const std::filesystem::path& path) {
    const bytes file = read_file(path);
    bytes idat;
    for (std::size_t i = png_signature_bytes; i + chunk_overhead_bytes <= file.size();) {
        const std::uint32_t length = big_endian(&file[i]);
        if (length > file.size() - i - chunk_overhead_bytes) return false;
        if (std::memcmp(&file[i + 4], "IDAT", 4) == 0) idat.insert(idat.end(), &file[i + 8], &file[i + 8] + length);
        i += chunk_overhead_bytes + length;
    }
    z_stream s{};
    if (inflateInit(&s) != Z_OK) return false;
    s.next_in = idat.data();
    s.avail_in = static_cast<uInt>(idat.size());
    unsigned char buffer[1 << 16];
    int rc = Z_OK;
    while (rc == Z_OK) {
        s.next_out = buffer;
        s.avail_out = sizeof buffer;
        rc = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - s.avail_out));
    }
    inflateEnd(&s);
    return rc == Z_STREAM_END;
}

// A synthetic RGB picture (soft shading, a few hard edges, sensor noise), each row behind a Sub
// filter byte.
void append_synthetic_rows(bytes& out) {
    constexpr std::size_t width = 320, height = 240, channels = 3;
    constexpr unsigned char sub_filter = 1;
    constexpr int noise_levels = 7;
    std::mt19937 rng(11);
    for (std::size_t y = 0; y < height; ++y) {
        out.push_back(sub_filter);
        int previous[channels] = {0, 0, 0};
        for (std::size_t x = 0; x < width; ++x) {
            const double shade = 0.5 + 0.5 * std::cos(static_cast<double>(x + 2 * y) / 50.0);
            const bool inside = (x / 80 + y / 60) % 2 == 0;
            for (std::size_t c = 0; c < channels; ++c) {
                const int value = std::clamp(static_cast<int>((inside ? 90 : 160) + 60 * shade * static_cast<double>(c + 1) / 3) +
                                                 static_cast<int>(rng() % noise_levels) - noise_levels / 2,
                                             0, 255);
                out.push_back(static_cast<unsigned char>(value - previous[c]));
                previous[c] = value;
            }
        }
    }
}

std::vector<data_kind> default_set() {
    std::vector<data_kind> set;
    data_kind rows{"image rows", {}};
    for (const char* name : {"gradient.png", "sprite.png", "icon.png"}) {
        if (!append_idat_rows(rows.data, std::filesystem::path(DRAVO_SAMPLES_DIR) / name)) {
            std::fprintf(stderr, "zopfli_bench: cannot read sample %s\n", name);
        }
    }
    append_synthetic_rows(rows.data);
    if (rows.data.size() > kind_limit) rows.data.resize(kind_limit);
    set.push_back(std::move(rows));

    data_kind text{"text", {}};
    std::vector<std::filesystem::path> files;
    const std::filesystem::path licences = "/usr/share/common-licenses";
    if (std::filesystem::is_directory(licences)) {
        for (const auto& entry : std::filesystem::directory_iterator(licences)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        const bytes b = read_file(f);
        text.data.insert(text.data.end(), b.begin(), b.end());
    }
    if (text.data.size() > kind_limit) text.data.resize(kind_limit);
    set.push_back(std::move(text));
    set.push_back({"binary", read_file("/bin/bash", kind_limit)});
    return set;
}

bytes large_input(const std::vector<data_kind>& set) {
    bytes large;
    for (unsigned copy = 0; large.size() < large_size; ++copy) {
        for (const data_kind& kind : set) {
            for (const unsigned char c : kind.data) large.push_back(static_cast<unsigned char>(c + copy));
        }
    }
    large.resize(large_size);
    return large;
}

using compress_fn = std::function<bytes(const bytes&)>;

struct measurement {
    std::size_t size = 0;
    double seconds = 0;
    bool round_trip = false;
};

measurement measure(const bytes& in, int repeat, const compress_fn& compress, libdeflate_decompressor* checker) {
    measurement m;
    m.seconds = 1e30;
    bytes out;
    for (int i = 0; i < repeat; ++i) {
        const auto start = std::chrono::steady_clock::now();
        out = compress(in);
        m.seconds = std::min(m.seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    bytes back(in.size());
    std::size_t back_size = 0;
    m.size = out.size();
    m.round_trip = !out.empty() &&
                   libdeflate_deflate_decompress(checker, out.data(), out.size(), back.data(), back.size(), &back_size) ==
                       LIBDEFLATE_SUCCESS &&
                   back_size == in.size() && back == in;
    return m;
}

compress_fn bdeflate_at(int level) {
    return [level](const bytes& in) {
        bdeflate_compressor* c = bdeflate_alloc_compressor(level);
        bytes out(bdeflate_compress_bound(c, in.size()));
        out.resize(bdeflate_compress(c, in.data(), in.size(), out.data(), out.size()));
        bdeflate_free_compressor(c);
        return out;
    };
}

compress_fn zopfli_at(std::uint32_t level, std::int32_t iterations, std::uint32_t threads) {
    return [=](const bytes& in) {
        Zopflioptions o{};
        zopfli_init_options(&o, level, threads, 1, iterations, 0);
        zopfli_bit_output out;
        bytes stream;
        if (zopfli_deflate(o, true, in.data(), in.size(), &out) == zopfli_status::ok) {
            stream.assign(out.data, out.data + out.size);
        }
        std::free(out.data);
        return stream;
    };
}

struct row {
    std::string name;
    compress_fn compress;
};

void print_row(const std::string& name, const std::vector<measurement>& ms, std::size_t total_in) {
    std::size_t total = 0;
    double seconds = 0;
    bool ok = true;
    std::printf("%-24s", name.c_str());
    for (const measurement& m : ms) {
        std::printf(" %12zu", m.size);
        total += m.size;
        seconds += m.seconds;
        ok &= m.round_trip;
    }
    std::printf(" %12zu %7.2f%% %8.2f%s\n", total, 100.0 * static_cast<double>(total) / static_cast<double>(total_in),
                static_cast<double>(total_in) / seconds / 1e6, ok ? "" : "  ROUND TRIP FAILED");
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 1;
    std::vector<data_kind> set;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else {
            set.push_back({std::filesystem::path(argv[i]).filename().string(), read_file(argv[i])});
        }
    }
    if (set.empty()) set = default_set();
    std::size_t total_in = 0;
    for (const auto& kind : set) total_in += kind.data.size();

    std::vector<row> rows = {{"bdeflate 12", bdeflate_at(12)}, {"bdeflate 13", bdeflate_at(13)}};
    for (const std::uint32_t level : {2u, 5u, 7u, 9u}) {
        for (const std::int32_t iterations : {1, 2, 5, 15}) {
            rows.push_back({"zopfli " + std::to_string(level) + " x" + std::to_string(iterations),
                            zopfli_at(level, iterations, 1)});
        }
    }

    libdeflate_decompressor* checker = libdeflate_alloc_decompressor();
    std::printf("%-24s", "compressor");
    for (const auto& kind : set) std::printf(" %12s", kind.name.c_str());
    std::printf(" %12s %8s %8s\n", "total", "ratio", "MB/s");
    std::printf("%-24s", "input");
    for (const auto& kind : set) std::printf(" %12zu", kind.data.size());
    std::printf(" %12zu\n", total_in);
    for (const row& r : rows) {
        std::vector<measurement> ms;
        for (const data_kind& kind : set) ms.push_back(measure(kind.data, repeat, r.compress, checker));
        print_row(r.name, ms, total_in);
        std::fflush(stdout);
    }

    const bytes large = large_input(set);
    std::printf("\nlarge input, %zu bytes\n", large.size());
    const std::vector<row> thread_rows = {
        {"bdeflate 13", bdeflate_at(13)},
        {"zopfli 5 x2, 1 thread", zopfli_at(5, 2, 1)},
        {"zopfli 5 x2, 8 threads", zopfli_at(5, 2, 8)},
    };
    for (const row& r : thread_rows) {
        print_row(r.name, {measure(large, repeat, r.compress, checker)}, large.size());
        std::fflush(stdout);
    }
    libdeflate_free_decompressor(checker);
    return 0;
}
