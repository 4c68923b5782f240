// zdeflate beside zlib: speed and size per level on one corpus, the cost of measuring a stream
// against writing it, and the cost of branching a trial off a running stream.
//
//   zdeflate_bench [file...]
//
// Without files the corpus is built in code: filtered rows of a synthetic photograph (what the
// PNG encoder compresses) and some text. Each figure is the best of several runs. zlib is the
// installed library, called through its own compressor (this program does not link the shim).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "zdeflate/zdeflate.h"

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr int runs = 5;  // best of, against the noise of a shared machine
constexpr int window_bits = 15;
constexpr int mem_level = 8;
constexpr int image_width = 1024;  // synthetic photograph, RGB
constexpr int image_height = 1024;
constexpr std::size_t text_bytes = 1 << 20;
constexpr int branches = 200;  // copies timed per figure

// Rows of a smooth picture with noise, each after its filter byte, Sub-filtered.
void append_filtered_image(bytes& out) {
    std::mt19937 rng(1);
    constexpr int channels = 3;
    std::vector<int> row(image_width * channels);
    for (int y = 0; y < image_height; ++y) {
        for (int x = 0; x < image_width; ++x)
            for (int c = 0; c < channels; ++c)
                row[x * channels + c] = (x * (c + 1) / 5 + y / (c + 2) + static_cast<int>(rng() % 9)) & 0xFF;
        out.push_back(1);  // Sub
        for (int i = 0; i < image_width * channels; ++i)
            out.push_back(static_cast<std::uint8_t>(row[i] - (i >= channels ? row[i - channels] : 0)));
    }
}

void append_text(bytes& out) {
    static const char* const words[] = {"image ", "optimiser ", "rewrites ", "files ", "smaller ", "in ",
                                        "place ", "never ", "losing ", "a ", "pixel ", "the ", "window "};
    std::mt19937 rng(2);
    for (std::size_t n = 0; n < text_bytes;) {
        const std::string w = words[rng() % std::size(words)];
        out.insert(out.end(), w.begin(), w.end());
        n += w.size();
    }
}

bytes build_corpus(int argc, char** argv) {
    bytes corpus;
    for (int i = 1; i < argc; ++i) {
        std::ifstream f(argv[i], std::ios::binary);
        corpus.insert(corpus.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    if (argc > 1) return corpus;
    append_filtered_image(corpus);
    append_text(corpus);
    return corpus;
}

// Best wall time of `runs` calls, in seconds.
double best_seconds(const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

struct outcome {
    double seconds = 0;
    unsigned long size = 0;
};

using step_function = int (*)(z_stream*, int);

outcome run_zdeflate(const bytes& in, int level, step_function step) {
    bytes out;
    outcome o;
    o.seconds = best_seconds([&] {
        z_stream s{};
        if (zdeflate_init2(&s, level, Z_DEFLATED, window_bits, mem_level, Z_DEFAULT_STRATEGY, zdeflate_version,
                           sizeof(z_stream)) != Z_OK)
            return;
        out.resize(zdeflate_bound(&s, in.size()) + 1);
        s.next_in = const_cast<Bytef*>(in.data());
        s.avail_in = static_cast<uInt>(in.size());
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        if (step(&s, Z_FINISH) == Z_STREAM_END) o.size = s.total_out;
        (void)zdeflate_end(&s);
    });
    return o;
}

outcome run_zlib(const bytes& in, int level) {
    bytes out;
    outcome o;
    o.seconds = best_seconds([&] {
        z_stream s{};
        if (deflateInit2(&s, level, Z_DEFLATED, window_bits, mem_level, Z_DEFAULT_STRATEGY) != Z_OK) return;
        out.resize(deflateBound(&s, in.size()));
        s.next_in = const_cast<Bytef*>(in.data());
        s.avail_in = static_cast<uInt>(in.size());
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        if (deflate(&s, Z_FINISH) == Z_STREAM_END) o.size = s.total_out;
        deflateEnd(&s);
    });
    return o;
}

// Microseconds per zdeflate_copy (allocate 0) of a raw stream that has seen `seen` bytes, with
// the parameters the PNG encoder's cumulative trial uses.
double copy_microseconds(const bytes& in, std::size_t seen) {
    z_stream source{};
    z_stream branch{};
    if (zdeflate_init2(&source, 1, Z_DEFLATED, -window_bits, 9, Z_RLE, zdeflate_version, sizeof(z_stream)) != Z_OK)
        return 0;
    bytes dummy(16);
    source.next_in = const_cast<Bytef*>(in.data());
    source.avail_in = static_cast<uInt>(std::min(seen, in.size()));
    source.next_out = dummy.data();
    source.avail_out = static_cast<uInt>(dummy.size());
    double seconds = 0;
    if (zdeflate_measure(&source, Z_NO_FLUSH) == Z_OK && zdeflate_copy(&branch, &source, 1) == Z_OK) {
        seconds = best_seconds([&] {
            for (int i = 0; i < branches; ++i)
                if (zdeflate_copy(&branch, &source, 0) != Z_OK) return;
        });
        (void)zdeflate_end(&branch);
    }
    (void)zdeflate_end(&source);
    return seconds / branches * 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const bytes corpus = build_corpus(argc, argv);
    const double mb = static_cast<double>(corpus.size()) / 1e6;
    std::printf("corpus: %zu bytes%s; window bits %d, memory level %d, default strategy, one finishing call\n\n",
                corpus.size(), argc > 1 ? "" : " (filtered synthetic photograph + text)", window_bits, mem_level);
    std::printf("| level | zdeflate MB/s | zdeflate bytes | measure MB/s | measure/write time | zlib MB/s | zlib bytes |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (int level = 0; level <= 9; ++level) {
        const outcome written = run_zdeflate(corpus, level, zdeflate_write);
        const outcome measured = run_zdeflate(corpus, level, zdeflate_measure);
        const outcome zlib = run_zlib(corpus, level);
        std::printf("| %d | %.1f | %lu | %.1f | %.2f | %.1f | %lu |%s\n", level, mb / written.seconds, written.size,
                    mb / measured.seconds, measured.seconds / written.seconds, mb / zlib.seconds, zlib.size,
                    measured.size == written.size ? "" : " measure differs!");
    }
    std::printf("\nzdeflate_copy into an existing stream (level 1, memory level 9, raw 15-bit window):\n");
    for (std::size_t seen : {std::size_t{1000}, std::size_t{100000}})
        std::printf("  after %zu bytes: %.1f us per copy\n", seen, copy_microseconds(corpus, seen));
    return 0;
}
