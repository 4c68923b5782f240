#include "lodepng/file_io.h"

#include <filesystem>
#include <new>
#include <system_error>

namespace lodepng {

namespace {

platform::write_status write_file_checked(const std::vector<unsigned char>& buffer, const std::string& path) {
    std::error_code ec;
    std::filesystem::file_status status = std::filesystem::status(path, ec);
    // Replacing a device, pipe or folder by a regular file would destroy something that is not
    // an image; only a regular file or a missing one is written.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        return platform::write_status::open_failed;
    }
    return platform::replace_file(path.c_str(), buffer.data(), buffer.size());
}

}  // namespace

read_status read_whole_file(std::vector<unsigned char>& buffer, const std::string& path) {
    return platform::read_whole_file(path.c_str(), buffer);
}

platform::write_status write_whole_file(const std::vector<unsigned char>& buffer, const std::string& path) {
    try {
        return write_file_checked(buffer, path);
    } catch (const std::bad_alloc&) {
        return platform::write_status::open_failed;
    }
}

}  // namespace lodepng
