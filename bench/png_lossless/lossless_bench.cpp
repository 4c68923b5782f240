// The lossless PNG optimiser over a set of real PNG files: total bytes and time per effort
// level, beside the input files and beside one encode with bdeflate level 12 and the automatic
// colour choice alone. The default set is screenshots, diagrams and icons shipped by Debian
// packages (those present on the machine); PNG files named on the command line replace it.
// Every image runs on one image thread, as in a run over a folder. Run by hand:
//   build/release/bench/png_lossless/png_lossless_bench [file.png...]
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/png/lossless/compressor_choice.h"
#include "lodepng/lodepng.h"
#include "tests/png_lossless/lossless_support.h"
#include "tests/support/file_bytes.h"

namespace {

using lossless_support::bytes;
using lossless_support::test_image;
using clock_type = std::chrono::steady_clock;

const char* const default_set[] = {
    "/usr/share/doc/nodejs/contributing/doc_img/youtube-stream-share.png",
    "/usr/share/doc/nodejs/contributing/doc_img/youtube-stream-status.png",
    "/usr/share/doc/nodejs/contributing/doc_img/compare-boxplot.png",
    "/usr/share/doc/nodejs/contributing/doc_img/scatter-plot.png",
    "/usr/share/doc/valgrind/html/images/kcachegrind_xtree.png",
    "/usr/share/doc/python3-pip/html/topics/deps.png",
    "/usr/share/doc/libpng-dev/examples/pngtest.png",
    "/usr/share/icons/Adwaita/512x512/places/folder-pictures.png",
    "/usr/share/icons/Adwaita/512x512/mimetypes/image-x-generic.png",
    "/usr/share/icons/Adwaita/48x48/places/user-home.png",
    "/usr/share/icons/Adwaita/48x48/places/user-trash.png",
    "/usr/share/icons/Adwaita/48x48/places/folder-symbolic.symbolic.png",
    "/usr/share/qt6/doc/global/template/images/sprites-combined.png",
    "/usr/share/doc/libimage-exiftool-perl/html/overview.png",
    "/usr/share/info/gnupg-module-overview.png",
};

struct input_file {
    std::string path;
    std::size_t size;
    test_image image;
};

std::vector<input_file> load(const std::vector<std::string>& paths) {
    std::vector<input_file> files;
    for (const std::string& path : paths) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) continue;
        std::fclose(f);
        const bytes file = test_support::read_file(path);
        lodepng::State state;
        bytes pixels;
        unsigned w = 0;
        unsigned h = 0;
        if (lodepng::decode_png(pixels, w, h, state, file) != 0) continue;
        // Lossless mode leaves 16-bit files alone.
        if (state.info_png.color.bitdepth > 8) continue;
        files.push_back({path, file.size(), {path, w, h, std::move(pixels)}});
    }
    return files;
}

// The automatic colour choice alone with a strong compressor: what a plain re-encode gives.
std::size_t baseline_size(const input_file& file) {
    lodepng::State state;
    image_context ctx {};
    set_compressor_level(12, state, &ctx);
    bytes out;
    if (lodepng::encode_png(out, file.image.rgba, file.image.width, file.image.height, state, {}) != 0) return 0;
    return out.size();
}

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> paths(argv + 1, argv + argc);
    if (paths.empty()) paths.assign(std::begin(default_set), std::end(default_set));
    const std::vector<input_file> files = load(paths);
    if (files.empty()) {
        std::fprintf(stderr, "no readable 8-bit PNG files\n");
        return 1;
    }
    std::size_t input_total = 0;
    std::size_t baseline_total = 0;
    std::uint64_t pixels = 0;
    const auto baseline_start = clock_type::now();
    for (const input_file& f : files) {
        input_total += f.size;
        baseline_total += baseline_size(f);
        pixels += std::uint64_t {f.image.width} * f.image.height;
    }
    const double baseline_seconds = seconds_since(baseline_start);
    std::printf("%zu files, %.2f megapixels, %zu bytes\n", files.size(), pixels / 1e6, input_total);
    std::printf("%-22s %12s %9s %9s %9s\n", "", "bytes", "of input", "kept", "seconds");
    std::printf("%-22s %12zu %8.2f%% %8.2f%% %9.2f\n", "bdeflate 12, one encode", baseline_total,
                100.0 * baseline_total / input_total, 100.0 * baseline_total / input_total, baseline_seconds);

    const std::uint8_t levels[] = {0, 1, 2, 3, 4, 0xFF};
    for (std::uint8_t level : levels) {
        std::size_t total = 0;
        std::size_t kept = 0;  // what the engine writes: the input unless the output is smaller
        unsigned failed = 0;
        const auto start = clock_type::now();
        for (const input_file& f : files) {
            const auto r = lossless_support::optimise(f.image, lossless_support::analysed_context(f.image, level, 1));
            if (r.error != 0) ++failed;
            const std::size_t size = r.error == 0 ? r.file.size() : f.size;
            total += size;
            kept += std::min(size, f.size);
        }
        const double seconds = seconds_since(start);
        const std::string name = level == 0xFF ? "no level" : "level " + std::to_string(level);
        std::printf("%-22s %12zu %8.2f%% %8.2f%% %9.2f%s\n", name.c_str(), total, 100.0 * total / input_total,
                    100.0 * kept / input_total, seconds, failed != 0 ? "  (some files failed)" : "");
    }
    return 0;
}
