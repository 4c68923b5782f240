// The platform layer: atomic file replacement, file times, the exchange folder and the processor
// count, with the thread count an animation takes from it.
#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/apng/apng_threads.h"
#include "platform/platform.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::write_status;
using test_support::read_file;
using test_support::temp_folder;
using test_support::write_file;

// Reduces replace_file to success or not: any status other than write_status::ok becomes false, so
// the rows that need a particular failure call replace_file directly.
bool replace(const std::string& path, const std::string& text) {
    return platform::replace_file(path.c_str(), text.data(), text.size()) == write_status::ok;
}

std::string text_of(const std::string& path) {
    // Reads the whole file back as bytes and builds a string from them, so that EXPECT_EQ can
    // compare the contents with literal text.
    auto data = read_file(path);
    return std::string(data.begin(), data.end());
}

// Counts only the entries directly inside the folder, without recursing. A count of one after a
// replacement means the target is the only file, with no temporary left beside it.
int entries_in(const std::string& folder) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        (void)e;
        ++n;
    }
    return n;
}

TEST(replace_file, replaces_contents_and_keeps_permission_bits) {
    temp_folder folder;
    std::string path = folder / "a.png";
    write_file(path, std::string("old contents"));
    // Setting 0640 first makes the kept mode observable: the later check compares exactly these
    // bits.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(replace(path, "new"));
    EXPECT_EQ(text_of(path), "new");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Masking with 07777 drops the file-type bits of st_mode and keeps the permission, setuid,
    // setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries_in(folder.path()), 1) << "no temporary file is left behind";
}

TEST(replace_file, creates_a_missing_file) {
    temp_folder folder;
    // No file of this name exists beforehand, yet the status must still be ok.
    ASSERT_TRUE(replace(folder / "new.png", "fresh"));
    EXPECT_EQ(text_of(folder / "new.png"), "fresh");
}

TEST(replace_file, a_symbolic_link_stays_a_link_to_the_replaced_file) {
    temp_folder folder;
    ASSERT_EQ(mkdir((folder / "real").c_str(), 0755), 0);
    std::string real = folder / "real/picture.png";
    write_file(real, std::string("old"));
    std::string link = folder / "link.png";
    // The link's target is relative, so it resolves from the folder that holds link.png to
    // folder/real/picture.png.
    ASSERT_EQ(symlink("real/picture.png", link.c_str()), 0);
    ASSERT_TRUE(replace(link, "new"));
    struct stat st {};
    // lstat reports the link itself rather than what it points to, so S_ISLNK shows that the link
    // was not swapped for a regular file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(text_of(real), "new");
}

TEST(replace_file, refuses_a_target_that_is_not_a_regular_file) {
    temp_folder folder;
    std::string fifo = folder / "pipe.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // The FIFO is refused with open_failed. The lstat below confirms that a pipe still stands at
    // that name.
    EXPECT_EQ(platform::replace_file(fifo.c_str(), "x", 1), write_status::open_failed);
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The temporary folder itself, a directory, is refused in the same way.
    EXPECT_EQ(platform::replace_file(folder.path().c_str(), "x", 1), write_status::open_failed);
}

TEST(replace_file, a_folder_that_cannot_take_the_temporary_file_fails_cleanly) {
    temp_folder folder;
    // The parent folder "missing" does not exist, so neither the target nor anything beside it can
    // be created.
    EXPECT_EQ(platform::replace_file((folder / "missing/a.png").c_str(), "x", 1), write_status::open_failed);
}

TEST(file_times, modification_time_round_trips_to_the_nanosecond) {
    temp_folder folder;
    std::string path = folder / "a.png";
    write_file(path, std::string("x"));
    // 123,456,789 nanoseconds is not a whole number of microseconds, so any rounding of the stored
    // time would fail the equality below.
    const platform::file_time t {1'234'567'890, 123'456'789};
    ASSERT_TRUE(platform::restore_mtime(path.c_str(), t));
    auto got = platform::file_mtime(path.c_str());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->seconds, t.seconds);
    EXPECT_EQ(got->nanoseconds, t.nanoseconds);
    // A missing file gives an empty optional, not a zero time.
    EXPECT_FALSE(platform::file_mtime((folder / "missing").c_str()).has_value());
}

// Sets or unsets environment variables for one test and puts them back afterwards.
class scoped_env {
public:
    // had_ is kept apart from old_ because an empty old_ alone cannot tell "was unset" from "was
    // set to the empty string". A null value unsets the variable for the test.
    scoped_env(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        if (old != nullptr) old_ = old;
        had_ = old != nullptr;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Puts back the exact prior state: the saved value, or no variable at all.
    ~scoped_env() {
        if (had_) {
            setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

TEST(exchange_folder, is_localappdata_when_set) {
    scoped_env local("LOCALAPPDATA", "/some/where");
    EXPECT_EQ(platform::exchange_folder(), "/some/where");
    // The file name is joined to the folder with a single '/'.
    EXPECT_EQ(platform::exchange_path("temp-view.png"), "/some/where/temp-view.png");
}

TEST(exchange_folder, falls_back_to_a_private_per_user_folder) {
    temp_folder home;
    // With both of these unset, only HOME, pointing at a fresh temporary folder, decides the
    // result. The destructors run in reverse order and restore all three variables.
    scoped_env local("LOCALAPPDATA", nullptr);
    scoped_env empty_state("XDG_STATE_HOME", nullptr);
    scoped_env home_env("HOME", home.path().c_str());
    std::string folder = platform::exchange_folder();
    EXPECT_EQ(folder, home / ".local/state/dravo");
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // 0700 means that only the owner may list or enter the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(platform::exchange_path("dravo.csv"), folder + "/dravo.csv");
}

TEST(exchange_temp_file, is_new_private_and_unique) {
    temp_folder exchange;
    scoped_env local("LOCALAPPDATA", exchange.path().c_str());
    std::string first = platform::create_exchange_temp_file("rotated-");
    std::string second = platform::create_exchange_temp_file("rotated-");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    // rfind(prefix, 0) == 0 checks that the path begins with the exchange folder followed by the
    // given prefix.
    EXPECT_EQ(first.rfind(exchange / "rotated-", 0), 0u);
    struct stat st {};
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
}

TEST(exchange_temp_file, fails_without_a_usable_folder) {
    // This folder does not exist, so the call returns the empty string instead of a path.
    scoped_env local("LOCALAPPDATA", "/nonexistent/folder/for/sure");
    EXPECT_EQ(platform::create_exchange_temp_file("rotated-"), "");
}

// The worker count follows the processors the process may run on (taskset, a cpuset), not the
// machine's whole count: each row narrows this thread's affinity to its first `cpus` processors.
// An animation raises the image threads the file workers leave it (`given`: one in a folder
// run, two for a file alone on one processor), but never past those processors.
TEST(hardware_threads, counts_the_processors_of_the_affinity) {
    struct row {
        const char* name;
        int cpus;
        std::uint8_t given;
        std::uint8_t animation;
    };
    const row rows[] = {
        {"one_processor_folder_run", 1, 1, 1},
        {"one_processor_file_alone", 1, 2, 2},
        {"two_processors_folder_run", 2, 1, 2},
    };
    cpu_set_t saved;
    // saved is the affinity the process started with. It is restored after each row and checked
    // again at the end.
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    const int allowed = CPU_COUNT(&saved);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Rows that need more processors than the process may use are skipped. With a single
        // allowed processor, only the first two rows run.
        if (r.cpus > allowed) continue;
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        // Takes the lowest-numbered processors present in saved until cpus of them are taken. For
        // example, with saved {2, 3, 5} and cpus 2, the narrowed set is {2, 3}.
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < r.cpus; ++cpu) {
            if (!CPU_ISSET(cpu, &saved)) continue;
            CPU_SET(cpu, &narrowed);
            ++taken;
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
        EXPECT_EQ(platform::hardware_threads(), static_cast<unsigned>(r.cpus));
        EXPECT_EQ(apngopt::animation_threads(r.given), r.animation);
        ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    }
    // With the original affinity back, the count returns to every allowed processor.
    EXPECT_EQ(platform::hardware_threads(), static_cast<unsigned>(allowed));
    // With all of them, an animation in a folder run takes eight where the run has eight.
    EXPECT_EQ(apngopt::animation_threads(1), std::min(allowed, int{apngopt::min_image_threads}));
}

}  // namespace
