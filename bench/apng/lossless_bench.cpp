// The lossless APNG optimiser per effort level: bytes out / in, wall time and peak memory.
//
//   apng_lossless_bench [file.png ...]
//
// Without arguments it runs over animations it assembles itself: the process-working spinner of
// Debian's gnome-icon-theme at 16, 22, 32 and 48 pixels (each sprite sheet's cells as frames, in
// RGBA and with the sheet's palette), and a 50-frame 256 x 256 RGBA animation of that sprite
// moving over a patterned background; all stored as plain zlib writers store them (zlib level 9,
// the filters taken in turn). Each level runs in a child process of its own, so that its peak
// memory is its own; the slowest file of each level is shown too.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/apng/apng.h"
#include "core/records/default_flags.h"
#include "core/records/image_context.h"
#include "tests/apng/apng_lossless_fixtures.h"
#include "tests/support/file_bytes.h"

namespace {

using bytes = std::vector<std::uint8_t>;

struct input {
    std::string name;
    bytes file;
};

// No PNG effort switch: the level byte the command line leaves.
constexpr std::uint8_t no_level = 0xFF;

void run_level(std::uint8_t level, const std::vector<input>& inputs, const std::string& folder) {
    std::size_t in_bytes = 0, out_bytes = 0;
    double seconds = 0, slowest = 0;
    std::string slowest_name;
    for (const input& in : inputs) {
        const std::string path = folder + "/" + std::to_string(level) + "-" + in.name + ".png";
        test_support::write_file(path, in.file);
        default_flags flags;
        default_flags_init(flags, 4);
        flags.lossless = true;
        flags.png_level = level;
        image_context ctx;
        image_context_init(ctx, flags, static_cast<std::uint32_t>(in.file.size()));
        std::vector<unsigned char> output;
        const auto start = std::chrono::steady_clock::now();
        (void)optimize_apng(path.c_str(), in.file, output, nullptr, nullptr, &ctx);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seconds += s;
        if (s > slowest) {
            slowest = s;
            slowest_name = in.name;
        }
        in_bytes += in.file.size();
        out_bytes += std::filesystem::file_size(path);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const std::string label = level == no_level ? "none" : std::to_string(level);
    std::printf("%5s %9.1f %9.1f %7.2f%% %9.0f %9ld   %.0f ms %s\n", label.c_str(), in_bytes / 1024.0,
                out_bytes / 1024.0, 100.0 * double(out_bytes) / double(in_bytes), seconds * 1000, usage.ru_maxrss / 1024,
                slowest * 1000, slowest_name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<input> inputs;
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            inputs.push_back({std::filesystem::path(argv[i]).stem().string(), test_support::read_file(argv[i])});
        }
    } else {
        for (auto& a : apng_lossless::sprite_sheet_animations()) inputs.push_back({a.name, std::move(a.file)});
        for (const std::string& path : apng_lossless::missing_sprite_sheets()) {
            std::fprintf(stderr, "left out %s: missing (Debian package gnome-icon-theme)\n", path.c_str());
        }
        if (inputs.empty()) std::printf("(no sprite sheet read; the moving sprite is a disc)\n");
        inputs.push_back({"moving_sprite_256x256_50", apng_lossless::moving_sprite_animation(256, 256, 50)});
    }
    std::size_t total = 0;
    for (const input& in : inputs) total += in.file.size();
    std::printf("%zu files, %.1f KiB\n", inputs.size(), total / 1024.0);
    std::printf("level    in KiB   out KiB  out/in   time ms  peak MiB   slowest file\n");
    std::fflush(stdout);

    std::string folder = (std::filesystem::temp_directory_path() / "dravo-apng-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return 1;
    for (const std::uint8_t level : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3},
                                     std::uint8_t{4}, no_level}) {
        const pid_t child = fork();
        if (child == 0) {
            run_level(level, inputs, folder);
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
