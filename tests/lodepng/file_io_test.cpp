// Whole-file reading and writing: regular files only, no partial reads, and atomic
// replacement that leaves the old bytes in place when the device fills up.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "lodepng/lodepng.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

using bytes = std::vector<unsigned char>;
namespace fs = std::filesystem;

TEST(png_read_whole_file, reads_a_regular_file_exactly) {
    test_support::temp_folder folder;
    bytes content = {1, 2, 3, 0, 255};
    test_support::write_file(folder / "a.png", content);
    bytes buffer = {9};
    ASSERT_EQ(lodepng::read_whole_file(buffer, folder / "a.png"), lodepng::read_status::ok);
    EXPECT_EQ(buffer, content);

    test_support::write_file(folder / "empty.png", bytes{});
    ASSERT_EQ(lodepng::read_whole_file(buffer, folder / "empty.png"), lodepng::read_status::ok);
    EXPECT_TRUE(buffer.empty());
}

// A folder or a pipe is refused, never yielding a short or empty buffer as if it had been read; a
// pipe could block the worker for ever.
TEST(png_read_whole_file, refuses_missing_and_non_regular_files_and_empties_the_buffer) {
    test_support::temp_folder folder;
    fs::create_directory(folder / "dir");
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
    struct refused {
        std::string path;
        lodepng::read_status expected;
    };
    const refused cases[] = {
        {folder / "missing.png", lodepng::read_status::open_failed},
        {folder / "dir", lodepng::read_status::not_regular},
        {folder / "pipe", lodepng::read_status::not_regular},
        {"/dev/null", lodepng::read_status::not_regular},
    };
    for (const refused& c : cases) {
        bytes buffer = {1, 2, 3};
        EXPECT_EQ(lodepng::read_whole_file(buffer, c.path), c.expected) << c.path;
        EXPECT_TRUE(buffer.empty()) << c.path;
    }
}

TEST(png_write_whole_file, replaces_contents_and_keeps_permission_bits) {
    test_support::temp_folder folder;
    std::string path = folder / "a.png";
    test_support::write_file(path, bytes(100, 7));
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(lodepng::write_whole_file({4, 5, 6}, path), platform::write_status::ok);
    EXPECT_EQ(test_support::read_file(path), (bytes{4, 5, 6}));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    ASSERT_EQ(lodepng::write_whole_file({}, path), platform::write_status::ok);
    EXPECT_EQ(fs::file_size(path), 0u);
    ASSERT_EQ(lodepng::write_whole_file({1}, folder / "new.png"), platform::write_status::ok);
    EXPECT_EQ(test_support::read_file(folder / "new.png"), (bytes{1}));
}

TEST(png_write_whole_file, replaces_the_target_of_a_symbolic_link) {
    test_support::temp_folder folder;
    test_support::write_file(folder / "real.png", bytes(10, 1));
    fs::create_symlink("real.png", folder / "link.png");
    ASSERT_EQ(lodepng::write_whole_file({2, 2}, folder / "link.png"), platform::write_status::ok);
    EXPECT_TRUE(fs::is_symlink(folder / "link.png"));
    EXPECT_EQ(test_support::read_file(folder / "real.png"), (bytes{2, 2}));
}

TEST(png_write_whole_file, leaves_pipes_and_folders_alone) {
    test_support::temp_folder folder;
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
    fs::create_directory(folder / "dir");
    for (const std::string& path : {folder / "pipe", folder / "dir"}) {
        EXPECT_EQ(lodepng::write_whole_file({1, 2}, path), platform::write_status::open_failed) << path;
    }
    EXPECT_TRUE(fs::is_fifo(folder / "pipe"));
    EXPECT_TRUE(fs::is_directory(folder / "dir"));
}

// Ways of making the device refuse the new bytes, each run in a child process. A child that
// cannot set its way up (a tmpfs mount needs privileges) exits with `cannot_set_up`.
constexpr int cannot_set_up = 77;
constexpr std::size_t tiny_device_bytes = 64 * 1024;

bool mount_tiny_tmpfs(const std::string& folder) {
    if (unshare(CLONE_NEWNS) != 0) return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    std::string options = "size=" + std::to_string(tiny_device_bytes);
    return mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool limit_file_size(const std::string&) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG instead of killing
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = tiny_device_bytes;
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

struct full_device_case {
    const char* name;
    bool (*set_up)(const std::string& folder);
};

void PrintTo(const full_device_case& c, std::ostream* os) { *os << c.name; }

class png_write_on_full_device : public testing::TestWithParam<full_device_case> {};

// A full disk fails the write and keeps the old bytes: the file is not truncated first, and a short
// write never reports success.
TEST_P(png_write_on_full_device, fails_with_a_status_and_keeps_the_old_bytes) {
    test_support::temp_folder folder;
    std::string device = folder / "device";
    fs::create_directory(device);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!GetParam().set_up(device)) _exit(cannot_set_up);
        std::string path = device + "/image.png";
        bytes old(1000, 0x5A);
        if (lodepng::write_whole_file(old, path) != platform::write_status::ok) _exit(1);
        if (lodepng::write_whole_file(bytes(4 * tiny_device_bytes, 1), path) != platform::write_status::write_failed) {
            _exit(2);
        }
        bytes now;
        if (lodepng::read_whole_file(now, path) != lodepng::read_status::ok || now != old) _exit(3);
        // The temporary file is gone as well: the folder holds the image alone.
        std::size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(device)) entries += entry.exists() ? 1 : 0;
        _exit(entries == 1 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == cannot_set_up) GTEST_SKIP() << "no privilege to set this device up";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: first write, 2: status of the failed write, 3: old bytes, 4: leftovers";
}

INSTANTIATE_TEST_SUITE_P(files, png_write_on_full_device,
                         testing::Values(full_device_case{"tiny_tmpfs", mount_tiny_tmpfs},
                                         full_device_case{"file_size_limit", limit_file_size}),
                         [](const testing::TestParamInfo<full_device_case>& info) { return info.param.name; });

}  // namespace
