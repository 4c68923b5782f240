// Reading and writing whole files in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

using bytes = std::vector<std::uint8_t>;

[[nodiscard]] bytes read_file(const std::string& path);
void write_file(const std::string& path, const bytes& data);
void write_file(const std::string& path, const std::string& text);

}  // namespace test_support
