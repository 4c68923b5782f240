// The frame path of the automatic and lossy modes over real animations: bytes out / bytes in and
// wall time per mode (automatic, -q=90, -q=70) and effort level, beside the lossless route's
// bytes on the same files. The animations are the sprite sheets Debian's gnome-icon-theme ships
// (the spinner at 16, 22, 32 and 48 pixels, one frame per cell, in RGBA and with the sheet's
// palette, once and played four times over), and a 256 x 256 sprite moving over a patterned
// background for 50 frames (the set of the lossless optimiser's benchmark); and, for the lossy
// modes, two photograph-like animations of noisy gradients (192 x 144, 24 frames): a still
// background under a moving square, and a slow pan in which every pixel changes.
//
//   apng_frame_path_bench
//
// Runs the built engine as a process, one run per mode and level over a fresh copy of the set.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/apng/apng_lossless_fixtures.h"
#include "tests/support/file_bytes.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t moving_side = 256;
constexpr std::uint32_t moving_frames = 50;
constexpr std::uint32_t sheet_repeat = 4;

std::uintmax_t folder_bytes(const std::string& folder) {
    std::uintmax_t total = 0;
    for (const auto& e : fs::directory_iterator(folder)) total += e.file_size();
    return total;
}

struct run_result {
    std::uintmax_t bytes = 0;
    double seconds = 0;
    int exit_code = 0;
};

run_result run_engine(const std::string& set, const std::vector<std::string>& switches) {
    test_support::temp_folder work;
    for (const auto& e : fs::directory_iterator(set)) fs::copy_file(e.path(), work / e.path().filename().string());
    std::vector<std::string> args = {"-quiet"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back(work.path());
    const auto start = std::chrono::steady_clock::now();
    const auto r = test_support::run_process(CORE_BINARY, args);
    const auto stop = std::chrono::steady_clock::now();
    return {folder_bytes(work.path()), std::chrono::duration<double>(stop - start).count(), r.exit_code};
}

}  // namespace

int main() {
    test_support::temp_folder set;
    std::size_t made = 0;
    const auto add = [&](const std::string& name, const apng_test::bytes& file) {
        test_support::write_file(set / (name + ".png"), file);
        ++made;
    };
    for (const auto& a : apng_lossless::sprite_sheet_animations()) add(a.name, a.file);
    for (const auto& a : apng_lossless::sprite_sheet_animations(sheet_repeat)) add(a.name + "-x4", a.file);
    for (const std::string& path : apng_lossless::missing_sprite_sheets()) {
        std::fprintf(stderr, "left out %s: missing (Debian package gnome-icon-theme)\n", path.c_str());
    }
    add("moving", apng_lossless::moving_sprite_animation(moving_side, moving_side, moving_frames));
    add("photo-still", apng_lossless::photo_animation(false));
    add("photo-pan", apng_lossless::photo_animation(true));
    if (made < 2) {
        std::fprintf(stderr, "no animations: gnome-icon-theme or Pillow (python3-pil) missing\n");
        return 1;
    }
    const std::uintmax_t input = folder_bytes(set.path());
    std::printf("%zu animations, %ju bytes\n\n", made, input);
    std::printf("%-10s %-8s %12s %9s %9s\n", "mode", "level", "bytes", "out/in", "seconds");
    const std::vector<std::pair<const char*, std::vector<std::string>>> modes = {
        {"lossless", {"-l"}}, {"automatic", {}}, {"-q=90", {"-q=90"}}, {"-q=70", {"-q=70"}}};
    const std::vector<const char*> levels = {"-png-s0", "-png-s2", "-png-s4"};
    for (const auto& [name, switches] : modes) {
        for (const char* level : levels) {
            std::vector<std::string> args = switches;
            args.emplace_back(level);
            const run_result r = run_engine(set.path(), args);
            std::printf("%-10s %-8s %12ju %8.2f%% %9.2f%s\n", name, level, r.bytes, 100.0 * double(r.bytes) / double(input),
                        r.seconds, r.exit_code == 0 ? "" : "  (some file failed)");
            std::fflush(stdout);
        }
    }
    return 0;
}
