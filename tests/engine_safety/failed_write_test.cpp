// The engine run as a process over a file whose result cannot be written, for every kind of
// file it rewrites: the file keeps its bytes, the run reports it as failed, and no temporary
// file is left beside it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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

// A folder that refuses new entries while the object lives. The file in it stays writable, so
// the engine's write-access test passes and only the replacement, which writes a temporary file
// beside it, can fail. The mode is given back first, so that the folder can be removed.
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

// Used to count as success for each kind: the result was written in place with write errors
// ignored (PNG, APNG), or a failed write was not reported (JPEG).
TEST(engine_failed_write, keeps_the_file_and_fails_it_for_every_kind) {
    const kind_case cases[] = {
        {"png", "image.png", [] { return png_corpus::stored_rgb_png(40, 30); }, {"-l"}},
        {"apng", "anim.png", [] { return apng_lossless::crafted_animations().front().file; }, {"-l"}},
        {"jpeg", "photo.jpg", jpeg_photo, {"-lossless"}},
    };
    const bool root = geteuid() == 0;
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::temp_folder folder;
        const bytes input = c.make();
        ASSERT_FALSE(input.empty()) << "no fixture (is cjpeg installed?)";
        locked_folder locked(folder / "locked");
        const std::string path = locked.path() + "/" + c.file_name;
        write_file(path, input);
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        ASSERT_TRUE(locked.lock());

        std::string engine = CORE_PROGRAM;
        process_options options;
        if (root) {
            // The build tree may be out of that user's reach: the engine runs from a copy.
            ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
            engine = folder / "core-copy";
            write_file(engine, read_file(CORE_PROGRAM));
            ASSERT_EQ(chmod(engine.c_str(), 0755), 0);
            options.run_as_uid = nobody;
            options.run_as_gid = nobody;
        }
        struct run_case {
            bool quiet;
            int exit_code;  // verbose: a failed pipeline gives 2; quiet: the OR of the results
        };
        for (const run_case& r : {run_case{false, 2}, run_case{true, 1}}) {
            std::vector<std::string> args = c.switches;
            if (r.quiet) args.insert(args.begin(), "-q");
            args.push_back(path);
            const test_support::process_result result = test_support::run_process(engine, args, options);
            if (root && (result.exit_code == 126 || result.exit_code == 127)) {
                GTEST_SKIP() << "root cannot run the engine as another user here";
            }
            EXPECT_EQ(result.exit_code, r.exit_code) << (r.quiet ? "quiet" : "verbose");
            EXPECT_EQ(result.output, "");
            EXPECT_EQ(read_file(path), input);
            EXPECT_EQ(locked.entries(), 1u);  // no stray temporary file
        }
    }
}

}  // namespace
