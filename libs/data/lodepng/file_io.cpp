#include "lodepng/file_io.h"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <system_error>

namespace lodepng {

namespace {

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

read_status read_exactly(std::vector<unsigned char>& buffer, const std::string& path, std::uintmax_t size) {
    if (size > buffer.max_size() || size > std::numeric_limits<std::size_t>::max()) return read_status::too_large;
    file_handle file(std::fopen(path.c_str(), "rb"));
    if (!file) return read_status::open_failed;
    try {
        buffer.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return read_status::out_of_memory;
    } catch (const std::length_error&) {
        return read_status::too_large;
    }
    if (std::fread(buffer.data(), 1, buffer.size(), file.get()) != buffer.size()) return read_status::read_failed;
    // A file that grew since its size was taken would be cut short: refuse it as well.
    if (std::fgetc(file.get()) != EOF || std::ferror(file.get()) != 0) return read_status::read_failed;
    return read_status::ok;
}

read_status read_file_checked(std::vector<unsigned char>& buffer, const std::string& path) {
    std::error_code ec;
    // The type is checked before opening: opening a pipe or a device could block or never end.
    std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return read_status::open_failed;
    if (!std::filesystem::is_regular_file(status)) return read_status::not_regular;
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return read_status::open_failed;
    return read_exactly(buffer, path, size);
}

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
    buffer.clear();
    read_status result = read_status::out_of_memory;
    try {
        result = read_file_checked(buffer, path);
    } catch (const std::bad_alloc&) {
        // The file-system calls allocate for their paths; running out there fails the read.
    }
    if (result != read_status::ok) {
        buffer.clear();
        buffer.shrink_to_fit();
    }
    return result;
}

platform::write_status write_whole_file(const std::vector<unsigned char>& buffer, const std::string& path) {
    try {
        return write_file_checked(buffer, path);
    } catch (const std::bad_alloc&) {
        return platform::write_status::open_failed;
    }
}

}  // namespace lodepng
