// Reading and writing whole files in tests, and their modification times.
#pragma once

#include <ctime>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

using bytes = std::vector<std::uint8_t>;

[[nodiscard]] bytes read_file(const std::string& path);
void write_file(const std::string& path, const bytes& data);
void write_file(const std::string& path, const std::string& text);

// The file's modification time (seconds and nanoseconds), and setting it; a failure fails the
// current test.
[[nodiscard]] timespec modification_time(const std::string& path);
void set_modification_time(const std::string& path, timespec when);

}  // namespace test_support
