/*
 * Whole-file reads and writes that throw on failure, and helpers for modification times that
 * report a failure as a gtest expectation instead.
 */
#include "tests/support/file_bytes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace test_support {

bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // The stream state is checked after writing, so this catches both a file that failed to open
    // and a write that fell short.
    if (!out) throw std::runtime_error("cannot write " + path);
}

void write_file(const std::string& path, const std::string& text) {
    write_file(path, bytes(text.begin(), text.end()));
}

timespec modification_time(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // On failure the test goes on and a zero time comes back, since st was value-initialised.
    return st.st_mtim;
}

void set_modification_time(const std::string& path, timespec when) {
    // UTIME_OMIT leaves the access time as it is, so only the modification time is set.
    const timespec times[2] = {{0, UTIME_OMIT}, when};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

}  // namespace test_support
