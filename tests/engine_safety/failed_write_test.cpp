// The engine run as a process over a file whose result cannot be written, for every kind of
// file it rewrites: the file keeps its bytes, the run reports it as failed (or, read-only, as
// refused), and no temporary file is left beside it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/apng/apng_lossless_fixtures.h"
#include "tests/core/png_corpus.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/support/file_bytes.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::bytes;
using test_support::process_options;
using test_support::read_file;
using test_support::write_file;

// The unprivileged user that root runs the engine as: root writes into any folder.
constexpr unsigned nobody = 65534;

// A folder that, once locked, refuses new entries while the object lives. The file in it stays
// writable, so the engine's write-access test passes and only the replacement, which writes a
// temporary file beside it, can fail. The mode is given back first, so that the folder can be removed.
class locked_folder {
public:
    explicit locked_folder(std::string path) : path_(std::move(path)) {
        std::filesystem::create_directory(path_);
    }
    ~locked_folder() { (void)chmod(path_.c_str(), 0755); }
    locked_folder(const locked_folder&) = delete;
    locked_folder& operator=(const locked_folder&) = delete;

    [[nodiscard]] bool lock() const { return chmod(path_.c_str(), 0555) == 0; }
    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(path_), {}));
    }

private:
    std::string path_;
};

bytes jpeg_photo() {
    const bytes ppm = jpeg_test::make_ppm(96, 64, jpeg_test::picture::colour);
    return jpeg_test::run_cjpeg(ppm, {"-quality", "90"});
}

struct kind_case {
    const char* name;
    const char* file_name;
    bytes (*make)();
    std::vector<std::string> switches;
};

const kind_case kind_cases[] = {
    {"png", "image.png", [] { return png_corpus::stored_rgb_png(40, 30); }, {"-l"}},
    {"apng", "anim.png", [] { return apng_lossless::crafted_animations().front().file; }, {"-l"}},
    {"jpeg", "photo.jpg", jpeg_photo, {"-lossless"}},
};

// What keeps the result from taking the file's place, and what the run must say of it.
enum class obstacle { locked_folder, read_only_file };
struct obstacle_row {
    const char* name;
    obstacle what;
    bool walked;            // the folder is named, not the file
    int verbose_exit_code;  // a file refused before it is read gives 1, a failed pipeline 2
};
void PrintTo(const obstacle_row& row, std::ostream* out) { *out << row.name; }

const obstacle_row obstacle_rows[] = {
    // Fails for each kind: the result is never written in place with write errors ignored (PNG,
    // APNG), and a failed write is reported (JPEG).
    {"folder_refuses_the_temporary_file", obstacle::locked_folder, false, 2},
    // Fails when root runs the engine too: the system lets root write any file, and only the mode
    // tells that its owner made it read-only for everyone.
    {"read_only_file_named", obstacle::read_only_file, false, 1},
    {"read_only_file_in_a_folder", obstacle::read_only_file, true, 1},
};

class engine_failed_write : public ::testing::TestWithParam<obstacle_row> {};

TEST_P(engine_failed_write, keeps_the_file_and_reports_it_for_every_kind) {
    const obstacle_row& row = GetParam();
    const bool root = geteuid() == 0;
    // Under its owner, the system's own access test refuses a read-only file; the engine's
    // process tests cover that case.
    if (row.what == obstacle::read_only_file && !root) {
        GTEST_SKIP() << "needs root, whom the system lets write any file";
    }
    for (const kind_case& c : kind_cases) {
        SCOPED_TRACE(c.name);
        test_support::temp_folder folder;
        const bytes input = c.make();
        ASSERT_FALSE(input.empty()) << "no fixture (is cjpeg installed?)";
        locked_folder locked(folder / "locked");
        const std::string path = locked.path() + "/" + c.file_name;
        write_file(path, input);
        ASSERT_EQ(chmod(path.c_str(), row.what == obstacle::read_only_file ? 0444 : 0666), 0);
        if (row.what == obstacle::locked_folder) {
            ASSERT_TRUE(locked.lock());
        }

        std::string engine = CORE_PROGRAM;
        process_options options;
        if (root && row.what == obstacle::locked_folder) {
            // Root writes into any folder: the engine runs as a user the lock holds, from a
            // copy, since the build tree may be out of that user's reach.
            ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
            engine = folder / "core-copy";
            write_file(engine, read_file(CORE_PROGRAM));
            ASSERT_EQ(chmod(engine.c_str(), 0755), 0);
            options.run_as_uid = nobody;
            options.run_as_gid = nobody;
        }
        struct run_case {
            bool quiet;
            int exit_code;  // quiet: the OR of the results
        };
        for (const run_case& r : {run_case{false, row.verbose_exit_code}, run_case{true, 1}}) {
            std::vector<std::string> args = c.switches;
            if (r.quiet) args.insert(args.begin(), "-q");
            args.push_back(row.walked ? locked.path() : path);
            const test_support::process_result result = test_support::run_process(engine, args, options);
            if (options.run_as_uid && (result.exit_code == 126 || result.exit_code == 127)) {
                GTEST_SKIP() << "root cannot run the engine as another user here";
            }
            EXPECT_EQ(result.exit_code, r.exit_code) << (r.quiet ? "quiet" : "verbose");
            EXPECT_EQ(result.output, "");
            EXPECT_EQ(read_file(path), input);
            EXPECT_EQ(locked.entries(), 1u);  // no stray temporary file
        }
    }
}

INSTANTIATE_TEST_SUITE_P(engine, engine_failed_write, ::testing::ValuesIn(obstacle_rows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
