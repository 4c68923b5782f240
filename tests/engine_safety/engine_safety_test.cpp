// The engine run as a process where a user's files are at risk: killed or stopped mid-run, a
// damaged JPEG, a file named like a switch, links planted in the exchange folder, a folder of
// large-pixel-count files under an address-space limit and in a memory group of its own, and a
// file too large to be read under an address-space limit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine_safety/engine_fixtures.h"
#include "tests/lodepng/libpng_oracle.h"
#include "tests/support/file_bytes.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

using engine_fixtures::core_program;
using engine_fixtures::noisy_png;
using engine_fixtures::pixels_of;
using engine_fixtures::start_core;
using test_support::bytes;
using test_support::read_file;
using test_support::run_process;
using test_support::temp_folder;
using test_support::write_file;

std::vector<std::string> temporaries_in(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (e.path().filename().string().rfind(".dravo-", 0) == 0) found.push_back(e.path().string());
    }
    return found;
}

// Whenever kill -9, SIGTERM or SIGINT lands, every input must be either the file it was or a
// complete file of the same pixels, and no temporary file may be left: a hidden ".dravo-XXXXXX"
// file left behind would stay for good, since nothing else removes it.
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

// "--" ends the switches: "-resize=24.png" from a shell pattern is taken as a file, never read as a
// switch that would resize every other picture.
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

// The exchange folder is shared with the desktop program: what lies there may have been planted. A
// preview writes through no link planted under a preview name, and never changes an input that lies
// in the exchange folder under a preview name.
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

// A JPEG with one flipped bit in its scan data: the library warns "Corrupt JPEG data: N extraneous
// bytes before marker" and decodes a clean-looking picture. The default, "-l" and "-q=" roads fail
// it: rewritten with exit code 0, the damage would be made permanent.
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

// A grey picture of `side` x `side` at one bit per pixel, mostly blank: a few KB on disk, four
// bytes per pixel once decoded.
bytes sparse_grey_png(std::uint32_t side) {
    libpng_oracle::image_recipe recipe;
    recipe.width = recipe.height = side;
    recipe.bit_depth = 1;
    recipe.color_type = 0;
    for (std::uint32_t y = 0; y < recipe.height; ++y) {
        bytes row((recipe.width + 7) / 8, 0);
        if (y % 61 == 0) {
            for (std::size_t x = 0; x < row.size(); x += 211) row[x] = static_cast<std::uint8_t>(x * 7 + y);
        }
        recipe.rows.push_back(row);
    }
    return libpng_oracle::write_png(recipe);
}

void expect_optimised(const std::string& path, const bytes& before) {
    engine_fixtures::expect_optimised(read_file(path), before, path);
}

// Eight large-pixel-count files at once would need ~26 GB on a 23 GB machine, and the kernel would
// kill the process. Under an address-space limit that holds only a few of these files at a time
// (beside the workers' stacks and allocator arenas), every file succeeds in turn, and one whose
// pixels alone exceed the budget fails cleanly (result 1, exit code 2) without being opened for
// decoding.
TEST(engine_memory_budget, a_folder_of_large_files_fits_under_an_address_space_limit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
    constexpr std::uint64_t limit = 1ull << 30;
    temp_folder folder;
    // 2896 x 2896 at one bit per pixel: a few KB on disk, 32 MB of RGBA pixels, and an
    // estimated peak that lets only a few of them run at once under the limit.
    const bytes large = sparse_grey_png(2896);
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
    for (int i = 0; i < large_count; ++i) expect_optimised(folder / ("large" + std::to_string(i) + ".png"), large);
#endif
}

// The folder of this process's group in the memory controller's hierarchy (v1), or in the
// unified one (v2) when that holds the memory controller; empty when neither is there.
struct memory_group {
    std::string folder;
    bool v2 = false;
};
std::optional<memory_group> own_memory_group() {
    std::ifstream groups("/proc/self/cgroup");
    std::string v1_path;
    std::optional<std::string> v2_path;
    for (std::string line; std::getline(groups, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        if (controllers.find(",memory,") != std::string::npos) v1_path = line.substr(second + 1);
        if (line.rfind("0::", 0) == 0) v2_path = line.substr(3);
    }
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos || root != "/") continue;
        std::istringstream rest(line.substr(dash + 3));
        std::string type, source, options;
        rest >> type >> source >> options;
        if (!v1_path.empty() && type == "cgroup" && ("," + options + ",").find(",memory,") != std::string::npos) {
            return memory_group {point + v1_path, false};
        }
        if (v1_path.empty() && v2_path && type == "cgroup2" &&
            std::filesystem::exists(point + *v2_path + "/memory.max")) {
            return memory_group {point + *v2_path, true};
        }
    }
    return std::nullopt;
}

bool write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// A memory group of our own below this process's, with a limit, removed again at the end.
class child_memory_group {
public:
    child_memory_group(const memory_group& parent, std::uint64_t limit) : v2_(parent.v2) {
        const std::string folder = parent.folder + "/dravo-test-" + std::to_string(getpid());
        if (mkdir(folder.c_str(), 0755) != 0) {
            reason_ = "cannot make a group below " + parent.folder;
            return;
        }
        folder_ = folder;
        if (!write_text(folder_ + (v2_ ? "/memory.max" : "/memory.limit_in_bytes"), std::to_string(limit))) {
            reason_ = "cannot set the group's limit";
        }
    }
    ~child_memory_group() {
        if (!folder_.empty()) (void)rmdir(folder_.c_str());
    }
    [[nodiscard]] const std::string& reason() const { return reason_; }
    [[nodiscard]] const std::string& folder() const { return folder_; }

private:
    bool v2_ = false;
    std::string folder_;
    std::string reason_;
};

// Runs the engine inside `group`; its exit code, or -1 when it did not end by itself (the
// kernel's out-of-memory killer ends it with SIGKILL).
int run_core_in_group(const child_memory_group& group, const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!write_text(group.folder() + "/cgroup.procs", std::to_string(getpid()))) _exit(125);
        std::vector<char*> argv {const_cast<char*>(core_program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(core_program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In a child memory group every file is done, and the kernel kills no process (exit 137): the
// budget reads the limit of the process's own group, in cgroup v1 or in a v2 group that is not the
// root, not only the unified root's, which would let all eight files run at once; and no worker
// keeps its last file's pixels in the allocator once the budget has handed them to the next file.
TEST(engine_memory_budget, a_folder_of_large_files_fits_in_a_child_memory_group) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers need more memory than the group allows";
#else
    const std::optional<memory_group> parent = own_memory_group();
    if (!parent) GTEST_SKIP() << "no memory controller of cgroup v1 or v2 is mounted for this process";
    // Room for the engine and one of these files at a time, not for eight.
    constexpr std::uint64_t limit = 96ull << 20;
    const child_memory_group group(*parent, limit);
    if (!group.reason().empty()) GTEST_SKIP() << group.reason();

    temp_folder folder;
    // 2048 x 2048: 16 MB of RGBA pixels each, a peak of several times that.
    const bytes large = sparse_grey_png(2048);
    constexpr int large_count = 8;
    for (int i = 0; i < large_count; ++i) write_file(folder / ("large" + std::to_string(i) + ".png"), large);

    EXPECT_EQ(run_core_in_group(group, {"-png-s0", folder.path()}), 0);
    for (int i = 0; i < large_count; ++i) expect_optimised(folder / ("large" + std::to_string(i) + ".png"), large);
#endif
}

// A file larger than the budget is refused before it is read, and the files beside it are done: its
// bytes, read whole outside the budget, would cost 4.2 GB of memory.
TEST(engine_memory_budget, a_sparse_4_gib_file_is_refused_before_it_is_read) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
    constexpr std::uint64_t limit = 2ull << 30;
    temp_folder folder;
    const std::string sparse = folder / "sparse.png";
    write_file(sparse, bytes {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    ASSERT_EQ(truncate(sparse.c_str(), (4ll << 30) - 1), 0);
    std::vector<bytes> normal;
    for (std::uint32_t i = 0; i < 3; ++i) {
        normal.push_back(noisy_png(160, 120, i));
        write_file(folder / ("normal" + std::to_string(i) + ".png"), normal.back());
    }

    auto run = run_process("/usr/bin/prlimit", {"--as=" + std::to_string(limit), core_program, "-l", folder.path()});
    EXPECT_EQ(run.exit_code, 2) << run.output;  // the sparse file failed, nothing else
    for (std::uint32_t i = 0; i < 3; ++i) expect_optimised(folder / ("normal" + std::to_string(i) + ".png"), normal[i]);
    struct stat st {};
    ASSERT_EQ(stat(sparse.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, (4ll << 30) - 1);
    // Its bytes were never read: the engine's peak stayed far below them.
    rusage children {};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    constexpr long peak_kb_bound = 512 * 1024;
    EXPECT_LT(children.ru_maxrss, peak_kb_bound);
#endif
}

}  // namespace
