// Lossless JPEG transcoding per effort level: bytes saved, time and peak memory.
//
//   jpeg_transcode_bench [file.jpg ...]
//
// Without arguments it runs over the bundled samples and two pictures it encodes itself: a
// 6-megapixel colour photograph stand-in (baseline, 4:2:0, quality 90, fixed Huffman tables,
// as cameras write them) and a 1.5-megapixel all-grey picture stored as colour (the grey
// conversion). Each level runs in a child process of its own, so that its peak memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/records/default_flags.h"
#include "core/records/image_context.h"
#include "core/jpg/jpeg_optimizer.h"
#include "bench/jpeg/synthetic_jpeg.h"

namespace {

using bytes = std::vector<std::uint8_t>;

struct input {
    std::string name;
    bytes jpeg;
    double megapixels;
};

input synthetic(const char* name, unsigned width, unsigned height, bool grey) {
    return {name, synthetic_jpeg(width, height, grey), width * double(height) / 1e6};
}

bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

double megapixels_of(const bytes& jpeg) {
    // Width and height from the first frame header.
    for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC1 || jpeg[i + 1] == 0xC2)) {
            unsigned h = (jpeg[i + 5] << 8) | jpeg[i + 6];
            unsigned w = (jpeg[i + 7] << 8) | jpeg[i + 8];
            return w * double(h) / 1e6;
        }
    }
    return 0;
}

// One level over every input: the engine's JPEG road on a lossless run, as `core -lossless
// -jpg-sN` runs it on each file.
void run_level(std::uint8_t level, const std::vector<input>& inputs, const std::string& folder) {
    std::size_t in_bytes = 0, out_bytes = 0;
    double megapixels = 0, seconds = 0;
    for (const input& in : inputs) {
        std::string name = std::filesystem::path(in.name).filename().string();
        std::string path = folder + "/" + std::to_string(level) + "-" + name;
        write_file(path, in.jpeg);
        default_flags flags;
        default_flags_init(flags, 2);
        flags.lossless = true;
        flags.jpeg_level = level;
        image_context ctx;
        image_context_init(ctx, flags, static_cast<std::uint32_t>(in.jpeg.size()));
        auto start = std::chrono::steady_clock::now();
        optimize_jpeg(path.c_str(), &ctx);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        in_bytes += in.jpeg.size();
        out_bytes += std::filesystem::file_size(path);
        megapixels += in.megapixels;
    }
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%5d %10.1f %10.1f %7.2f%% %9.1f %8.1f %9ld\n", level, in_bytes / 1024.0, out_bytes / 1024.0,
                100.0 * (1.0 - double(out_bytes) / double(in_bytes)), seconds * 1000, megapixels / seconds,
                usage.ru_maxrss / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<input> inputs;
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            bytes jpeg = read_file(argv[i]);
            inputs.push_back({argv[i], jpeg, megapixels_of(jpeg)});
        }
    } else {
        for (const char* sample : {"photo.jpg", "photo-progressive.jpg"}) {
            bytes jpeg = read_file(std::string(DRAVO_SAMPLES_DIR) + "/" + sample);
            inputs.push_back({sample, jpeg, megapixels_of(jpeg)});
        }
        inputs.push_back(synthetic("photo-6mp.jpg", 3000, 2000, false));
        inputs.push_back(synthetic("grey-as-colour.jpg", 1500, 1000, true));
    }
    std::size_t total = 0;
    double megapixels = 0;
    for (const input& in : inputs) {
        total += in.jpeg.size();
        megapixels += in.megapixels;
    }
    std::printf("%zu files, %.1f KiB, %.2f megapixels\n", inputs.size(), total / 1024.0, megapixels);
    std::printf("level     in KiB    out KiB   saved   time ms     MP/s  peak MiB\n");
    std::fflush(stdout);

    std::string folder = (std::filesystem::temp_directory_path() / "dravo-jpeg-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return 1;
    for (std::uint8_t level = 0; level <= 4; ++level) {
        pid_t child = fork();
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
