#include "core/jpg/jpeg_file.h"

#include <limits>

#include "platform/platform.h"

bool read_whole_file(const char* path, std::vector<std::uint8_t>& bytes) {
    // Sizes are carried as 32-bit numbers: a larger file is refused before it is read.
    constexpr std::uint64_t largest_file = std::numeric_limits<std::uint32_t>::max();
    return platform::read_whole_file(path, bytes, largest_file) == platform::read_status::ok;
}
