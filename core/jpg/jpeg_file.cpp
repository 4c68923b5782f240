#include "core/jpg/jpeg_file.h"

#include <cstdio>
#include <limits>
#include <memory>

#include "platform/platform.h"

namespace {

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

bool read_whole_file(const char* path, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    std::int64_t size = platform::file_size(path);
    if (size < 0 || size > std::int64_t {std::numeric_limits<std::uint32_t>::max()}) return false;
    std::unique_ptr<std::FILE, file_closer> file(std::fopen(path, "rb"));
    if (!file) return false;
    bytes.resize(static_cast<std::size_t>(size));
    return std::fread(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
}
