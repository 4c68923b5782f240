// Peak resident memory of `core` over a folder of eight large-pixel-count PNG files, each small on
// disk (a few tens of KB) but a gigabyte or more once decoded, beside the budget the run sizes from
// the machine's available memory. Without the budget the workers would take one such file each and
// ask for more than the machine has; with it the peak stays below the budget.
//
//   engine_memory_bench [--side N] [--count N] [--depth 1|8] [core switches...]
//
// Prints the budget, the peak RSS of the engine process (its own and its threads'), the wall
// time and the exit code. Default: eight 16383 x 16383 one-bit files (the largest the engine
// takes) at the default effort level.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/records/memory_budget.h"

namespace {

void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                static_cast<uInt>(body.size()))));
}

// A grey PNG of side x side pixels, mostly flat with a sparse pattern, so that it is small on
// disk and still has something to optimise.
std::string large_png(std::uint32_t side, int depth, std::uint32_t seed) {
    const std::size_t row_bytes = (std::size_t {side} * static_cast<std::size_t>(depth) + 7) / 8;
    z_stream z {};
    deflateInit(&z, 9);
    std::string idat;
    std::vector<unsigned char> row(row_bytes + 1);
    std::vector<unsigned char> out(1 << 16);
    for (std::uint32_t y = 0; y < side; ++y) {
        std::fill(row.begin(), row.end(), 0);
        if ((y + seed) % 61 == 0) {
            for (std::size_t x = 1; x < row.size(); x += 211) row[x] = static_cast<unsigned char>(x * 7 + y + seed);
        }
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == side ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            idat.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put32(ihdr, side);
    put32(ihdr, side);
    ihdr += static_cast<char>(depth);
    ihdr += std::string(4, '\0');  // grey, deflate, adaptive filters, not interlaced
    put_chunk(png, "IHDR", ihdr);
    put_chunk(png, "IDAT", idat);
    put_chunk(png, "IEND", {});
    return png;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t side = 16383;
    int count = 8;
    int depth = 1;
    std::vector<std::string> switches;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--side") == 0 && i + 1 < argc) {
            side = static_cast<std::uint32_t>(std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
            count = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--depth") == 0 && i + 1 < argc) {
            depth = std::atoi(argv[++i]);
        } else {
            switches.emplace_back(argv[i]);
        }
    }
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("engine-memory-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::uintmax_t on_disk = 0;
    for (int i = 0; i < count; ++i) {
        const std::string png = large_png(side, depth, static_cast<std::uint32_t>(i));
        on_disk += png.size();
        std::ofstream(folder / ("large" + std::to_string(i) + ".png"), std::ios::binary) << png;
    }

    // What the engine will size its budget from, read the same way a moment before it starts.
    const std::uint64_t budget = pixel_memory_budget().capacity();
    std::vector<std::string> args = {CORE_PROGRAM};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back(folder.string());
    std::vector<char*> argv_core;
    for (std::string& a : args) argv_core.push_back(a.data());
    argv_core.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execv(CORE_PROGRAM, argv_core.data());
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove_all(folder);

    const double peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    std::printf("files            %d x %u x %u, %d bit, %.1f KB on disk\n", count, side, side, depth,
                static_cast<double>(on_disk) / 1024.0);
    std::printf("budget           %.1f MB\n", static_cast<double>(budget) / 1048576.0);
    std::printf("peak RSS         %.1f MB (%s the budget)\n", peak_mb,
                peak_mb * 1048576.0 < static_cast<double>(budget) ? "below" : "ABOVE");
    std::printf("time             %.1f s\n", seconds);
    std::printf("exit code        %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
