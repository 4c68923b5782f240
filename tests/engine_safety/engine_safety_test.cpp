// The engine run as a process where a user's files are at risk: killed or stopped mid-run, a
// damaged JPEG, a file named like a switch, links planted in the exchange folder, and a folder
// of large-pixel-count files under an address-space limit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/lodepng/libpng_oracle.h"
#include "tests/support/file_bytes.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::bytes;
using test_support::read_file;
using test_support::run_process;
using test_support::temp_folder;
using test_support::write_file;

const std::string core_program = CORE_PROGRAM;

// A noisy RGB picture of `width` x `height`, in a few colours so that it also has room to shrink.
bytes noisy_png(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    libpng_oracle::image_recipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.color_type = 2;
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint32_t y = 0; y < height; ++y) {
        bytes row(std::size_t {width} * 3);
        for (std::uint32_t x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const auto shade = static_cast<std::uint8_t>(((state >> 24) & 0x7) * 32);
            row[x * 3] = shade;
            row[x * 3 + 1] = static_cast<std::uint8_t>((x + y) & 0xFF);
            row[x * 3 + 2] = static_cast<std::uint8_t>(y & 0xF0);
        }
        recipe.rows.push_back(row);
    }
    return libpng_oracle::write_png(recipe);
}

std::optional<libpng_oracle::decoded> pixels_of(const bytes& file) {
    return libpng_oracle::read_png(file, libpng_oracle::read_as::rgba8);
}

std::vector<std::string> temporaries_in(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (e.path().filename().string().rfind(".dravo-", 0) == 0) found.push_back(e.path().string());
    }
    return found;
}

// Starts the engine and returns its process id.
pid_t start_core(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(core_program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(core_program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// Used to leave hidden ".dravo-XXXXXX" files after kill -9, SIGTERM or SIGINT (12 runs in 25),
// and nothing ever removed them. Whenever the signal lands, every input must be either the
// file it was or a complete file of the same pixels, and no temporary file may be left.
TEST(engine_stopped_mid_run, leaves_inputs_intact_and_no_temporary_file) {
    constexpr int file_count = 12;
    std::vector<bytes> originals;
    for (int i = 0; i < file_count; ++i) originals.push_back(noisy_png(320, 240, static_cast<std::uint32_t>(i)));
    struct moment {
        int signal;
        int after_ms;
    };
    const moment moments[] = {{SIGKILL, 0},   {SIGKILL, 40},  {SIGKILL, 150}, {SIGKILL, 400},
                              {SIGTERM, 0},   {SIGTERM, 40},  {SIGTERM, 150}, {SIGTERM, 400},
                              {SIGINT, 100},  {SIGINT, 300}};
    for (const moment& m : moments) {
        SCOPED_TRACE("signal " + std::to_string(m.signal) + " after " + std::to_string(m.after_ms) + " ms");
        temp_folder folder;
        for (int i = 0; i < file_count; ++i) write_file(folder / ("p" + std::to_string(i) + ".png"), originals[i]);

        pid_t pid = start_core({"-l", "-png-s1", folder.path()});
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(m.after_ms));
        kill(pid, m.signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (m.signal != SIGKILL && WIFSIGNALED(status)) {
            // A stop ends the process by the signal itself, as it would have without cleanup.
            EXPECT_EQ(WTERMSIG(status), m.signal);
        }

        EXPECT_EQ(temporaries_in(folder.path()), std::vector<std::string> {});
        for (int i = 0; i < file_count; ++i) {
            const bytes now = read_file(folder / ("p" + std::to_string(i) + ".png"));
            if (now == originals[i]) continue;
            EXPECT_LT(now.size(), originals[i].size());
            auto before = pixels_of(originals[i]);
            auto after = pixels_of(now);
            ASSERT_TRUE(after.has_value()) << "file " << i << " is not a whole PNG";
            EXPECT_EQ(after->rows, before->rows) << "file " << i;
        }
    }
}

// Used to read "-resize=24.png" from a shell pattern as a switch and resize every other
// picture; "--" was refused as an unknown switch.
TEST(engine_command_line, double_dash_takes_a_dash_name_as_a_file) {
    struct row {
        const char* name;
        std::vector<std::string> args;
        int exit_code;
        std::uint32_t width_of_b;  // after the run
    };
    const row rows[] = {
        {"after_double_dash", {"-q=80", "--", "-resize=24.png", "b.png"}, 0, 100},
        {"without_double_dash_it_is_a_switch", {"-q=80", "-resize=24.png", "b.png"}, 0, 24},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        temp_folder folder;
        const bytes dash_file = noisy_png(64, 64, 1);
        write_file(folder / "-resize=24.png", dash_file);
        write_file(folder / "b.png", noisy_png(100, 80, 2));
        test_support::process_options options;
        options.working_folder = folder.path();
        auto result = run_process(core_program, r.args, options);
        EXPECT_EQ(result.exit_code, r.exit_code);
        auto b = pixels_of(read_file(folder / "b.png"));
        ASSERT_TRUE(b.has_value());
        EXPECT_EQ(b->width, r.width_of_b);
        auto dash = pixels_of(read_file(folder / "-resize=24.png"));
        ASSERT_TRUE(dash.has_value());
        EXPECT_EQ(dash->width, 64u) << "a file is never resized without -resize=";
    }
}

// The exchange folder is shared with the desktop program: what lies there may have been
// planted. A preview used to write through a link planted under a preview name, and to change
// an input that lay in the exchange folder under a preview name.
TEST(engine_preview, writes_no_file_through_a_planted_link_and_never_takes_a_preview_file_as_input) {
    temp_folder folder;
    const std::string exchange = folder / "exchange";
    ASSERT_EQ(mkdir(exchange.c_str(), 0700), 0);
    test_support::process_options options;
    options.environment.push_back({"LOCALAPPDATA", exchange});

    const bytes victim = noisy_png(40, 30, 3);
    write_file(folder / "victim.png", victim);
    const bytes input = noisy_png(50, 40, 4);
    write_file(folder / "input.png", input);
    for (const char* name : {"temp-view.png", "temp-result-png.png"}) {
        ASSERT_EQ(symlink((folder / "victim.png").c_str(), (exchange + "/" + name).c_str()), 0);
    }
    auto run = run_process(core_program, {"-preview", "-q=80", folder / "input.png"}, options);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(read_file(folder / "victim.png"), victim);
    EXPECT_EQ(read_file(folder / "input.png"), input);
    for (const char* name : {"temp-view.png", "temp-result-png.png"}) {
        struct stat st {};
        ASSERT_EQ(lstat((exchange + "/" + name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name << " is a file of ours now, not the planted link";
    }

    // An input that is a preview file, by its own name or through a link, is refused.
    const std::string preview_input = exchange + "/temp-view.png";
    write_file(preview_input, input);
    ASSERT_EQ(symlink(preview_input.c_str(), (folder / "through-link.png").c_str()), 0);
    for (const std::string& path : {preview_input, folder / "through-link.png"}) {
        for (const char* mode : {"-preview", "-preview-original"}) {
            SCOPED_TRACE(path + " " + mode);
            auto refused = run_process(core_program, {"-q", mode, path}, options);
            EXPECT_EQ(refused.exit_code, 22);
            EXPECT_EQ(read_file(preview_input), input);
        }
    }
}

// A JPEG with one flipped bit in its scan data: the library warns "Corrupt JPEG data: N
// extraneous bytes before marker" and decodes a clean-looking picture. It used to be rewritten
// with exit code 0 by the default, "-l" and "-q=" roads, which made the damage permanent.
TEST(engine_jpeg, a_damaged_scan_fails_the_file_on_every_road) {
    temp_folder folder;
    // A picture with detail everywhere, so that a flipped bit lands in coded data.
    std::ofstream(folder / "in.ppm", std::ios::binary) << "P6\n96 64\n255\n";
    {
        std::ofstream ppm(folder / "in.ppm", std::ios::binary | std::ios::app);
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 96; ++x) {
                ppm.put(static_cast<char>((x * 37 + y * 11) & 0xFF));
                ppm.put(static_cast<char>((x * y) & 0xFF));
                ppm.put(static_cast<char>((x ^ y) * 5 & 0xFF));
            }
        }
    }
    auto made = run_process("/bin/sh", {"-c", "cjpeg -quality 90 -outfile '" + folder / "clean.jpg" + "' '" +
                                                  folder / "in.ppm" + "'"});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const bytes clean = read_file(folder / "clean.jpg");

    // The first flip, from the middle of the scan on, that gives exactly that warning.
    std::size_t scan_start = 0;
    for (std::size_t i = 2; i + 1 < clean.size(); ++i) {
        if (clean[i] == 0xFF && clean[i + 1] == 0xDA) scan_start = i + 2;
    }
    ASSERT_NE(scan_start, 0u);
    bytes damaged;
    for (std::size_t at = scan_start + (clean.size() - scan_start) / 2; at + 2 < clean.size() && damaged.empty(); ++at) {
        bytes candidate = clean;
        candidate[at] ^= 0x04;
        write_file(folder / "candidate.jpg", candidate);
        auto check = run_process("/bin/sh", {"-c", "djpeg -outfile /dev/null '" + folder / "candidate.jpg" + "'"});
        if (check.exit_code == 2 && check.output.find("extraneous bytes before marker") != std::string::npos) {
            damaged = candidate;
        }
    }
    ASSERT_FALSE(damaged.empty()) << "no single flipped bit gave the warning";

    const std::vector<std::vector<std::string>> roads = {{}, {"-l"}, {"-q=80"}, {"-jpg-s2"}, {"-l", "-strip"}};
    for (const auto& road : roads) {
        std::string name;
        for (const std::string& s : road) name += s + " ";
        SCOPED_TRACE("road: " + name);
        const std::string path = folder / "damaged.jpg";
        write_file(path, damaged);
        std::vector<std::string> args = road;
        args.push_back(path);
        auto run = run_process(core_program, args);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(read_file(path), damaged);
    }
}

// Used to need ~26 GB for eight large-pixel-count files at once on a 23 GB machine: the kernel
// killed the process. Under an address-space limit that holds only a few of these files at a
// time (beside the workers' stacks and allocator arenas), every file now succeeds in turn, and one whose pixels alone exceed the budget fails
// cleanly (result 1, exit code 2) without being opened for decoding.
TEST(engine_memory_budget, a_folder_of_large_files_fits_under_an_address_space_limit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
    constexpr std::uint64_t limit = 1ull << 30;
    temp_folder folder;
    // 2896 x 2896 at one bit per pixel: a few KB on disk, 32 MB of RGBA pixels, and an
    // estimated peak that lets only a few of them run at once under the limit.
    libpng_oracle::image_recipe recipe;
    recipe.width = recipe.height = 2896;
    recipe.bit_depth = 1;
    recipe.color_type = 0;
    for (std::uint32_t y = 0; y < recipe.height; ++y) {
        bytes row(recipe.width / 8, 0);
        if (y % 61 == 0) {
            for (std::size_t x = 0; x < row.size(); x += 211) row[x] = static_cast<std::uint8_t>(x * 7 + y);
        }
        recipe.rows.push_back(row);
    }
    const bytes large = libpng_oracle::write_png(recipe);
    ASSERT_FALSE(large.empty());
    constexpr int large_count = 8;
    for (int i = 0; i < large_count; ++i) write_file(folder / ("large" + std::to_string(i) + ".png"), large);
    // 16383 x 16383: its RGBA pixels alone take 1 GB, more than the whole limit.
    libpng_oracle::image_recipe huge_recipe;
    huge_recipe.width = huge_recipe.height = 16383;
    huge_recipe.bit_depth = 1;
    huge_recipe.color_type = 0;
    huge_recipe.rows.assign(huge_recipe.height, bytes((huge_recipe.width + 7) / 8, 0));
    const bytes huge = libpng_oracle::write_png(huge_recipe);
    ASSERT_FALSE(huge.empty());
    write_file(folder / "huge.png", huge);

    auto run = run_process("/usr/bin/prlimit",
                           {"--as=" + std::to_string(limit), core_program, "-png-s0", folder.path()});
    EXPECT_EQ(run.exit_code, 2) << run.output;  // the huge file failed, nothing else
    EXPECT_EQ(read_file(folder / "huge.png"), huge);
    auto before = pixels_of(large);
    for (int i = 0; i < large_count; ++i) {
        const bytes now = read_file(folder / ("large" + std::to_string(i) + ".png"));
        EXPECT_LT(now.size(), large.size()) << "file " << i << " was optimised";
        auto after = pixels_of(now);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->rows, before->rows);
    }
#endif
}

}  // namespace
