// The lossless PNG optimiser over a set of real PNG files: total bytes and time per effort
// level, beside the input files and beside one encode with bdeflate level 12 and the automatic
// colour choice alone. The default set is screenshots, diagrams and icons shipped by Debian
// packages; PNG files named on the command line replace it. Figures from two machines compare
// only over the same files, so every file left out is named with the reason (and, for a default
// file, the package that ships it), and the count of files used heads the table. Every image
// runs on one image thread, as in a run over a folder. Run by hand:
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

struct set_file {
    std::string path;
    const char* package;  // the Debian package that ships it; nullptr for a named file
};

const set_file default_set[] = {
    {"/usr/share/doc/nodejs/contributing/doc_img/youtube-stream-share.png", "nodejs"},
    {"/usr/share/doc/nodejs/contributing/doc_img/youtube-stream-status.png", "nodejs"},
    {"/usr/share/doc/nodejs/contributing/doc_img/compare-boxplot.png", "nodejs"},
    {"/usr/share/doc/nodejs/contributing/doc_img/scatter-plot.png", "nodejs"},
    {"/usr/share/doc/valgrind/html/images/kcachegrind_xtree.png", "valgrind"},
    {"/usr/share/doc/python3-pip/html/topics/deps.png", "python3-pip"},
    {"/usr/share/doc/libpng-dev/examples/pngtest.png", "libpng-dev"},
    {"/usr/share/icons/Adwaita/512x512/places/folder-pictures.png", "adwaita-icon-theme"},
    {"/usr/share/icons/Adwaita/512x512/mimetypes/image-x-generic.png", "adwaita-icon-theme"},
    {"/usr/share/icons/Adwaita/48x48/places/user-home.png", "adwaita-icon-theme"},
    {"/usr/share/icons/Adwaita/48x48/places/user-trash.png", "adwaita-icon-theme"},
    {"/usr/share/icons/Adwaita/48x48/places/folder-symbolic.symbolic.png", "adwaita-icon-theme"},
    {"/usr/share/qt6/doc/global/template/images/sprites-combined.png", "qt6-base-dev"},
    {"/usr/share/doc/libimage-exiftool-perl/html/overview.png", "libimage-exiftool-perl"},
};

struct input_file {
    std::string path;
    std::size_t size;
    test_image image;
};

// Reads every file it can use, and names each one it leaves out and why on standard error.
std::vector<input_file> load(const std::vector<set_file>& set) {
    std::vector<input_file> files;
    const auto leave_out = [](const set_file& f, const char* why) {
        std::fprintf(stderr, "left out %s: %s", f.path.c_str(), why);
        if (f.package != nullptr) std::fprintf(stderr, " (Debian package %s)", f.package);
        std::fprintf(stderr, "\n");
    };
    for (const set_file& f : set) {
        std::FILE* file_handle = std::fopen(f.path.c_str(), "rb");
        if (file_handle == nullptr) {
            leave_out(f, "missing or unreadable");
            continue;
        }
        std::fclose(file_handle);
        const bytes file = test_support::read_file(f.path);
        lodepng::State state;
        bytes pixels;
        unsigned w = 0;
        unsigned h = 0;
        if (lodepng::decode_png(pixels, w, h, state, file) != 0) {
            leave_out(f, "not a PNG file the codec decodes");
            continue;
        }
        if (state.info_png.color.bitdepth > 8) {
            leave_out(f, "16 bits per sample, which lossless mode leaves alone");
            continue;
        }
        files.push_back({f.path, file.size(), {f.path, w, h, std::move(pixels)}});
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
    std::vector<set_file> set;
    for (int i = 1; i < argc; ++i) set.push_back({argv[i], nullptr});
    if (set.empty()) set.assign(std::begin(default_set), std::end(default_set));
    const std::vector<input_file> files = load(set);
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
    std::printf("%zu of %zu files, %.2f megapixels, %zu bytes\n", files.size(), set.size(), pixels / 1e6,
                input_total);
    std::printf("%-22s %12s %9s %9s %9s\n", "", "bytes", "of input", "kept", "seconds");
    std::printf("%-22s %12zu %8.2f%% %8.2f%% %9.2f\n", "bdeflate 12, one encode", baseline_total,
                100.0 * baseline_total / input_total, 100.0 * baseline_total / input_total, baseline_seconds);

    std::fflush(stdout);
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
        std::fflush(stdout);  // a level takes minutes: show each as it ends
    }
    return 0;
}
