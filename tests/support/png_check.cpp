#include "tests/support/png_check.h"

#include <zlib.h>

#include <algorithm>
#include <sstream>

#include "tests/lodepng/libpng_oracle.h"

namespace png_check {

namespace {

constexpr std::uint8_t signature[] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::size_t chunk_overhead = 12;  // length, type, CRC

std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

std::optional<rgba_image> decode_rgba8(const bytes& file) {
    auto decoded = libpng_oracle::read_png(file, libpng_oracle::read_as::rgba8);
    if (!decoded) return std::nullopt;
    rgba_image image;
    image.width = decoded->width;
    image.height = decoded->height;
    image.pixels.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
    for (const bytes& row : decoded->rows) image.pixels.insert(image.pixels.end(), row.begin(), row.end());
    return image;
}

std::vector<std::string> chunk_list::types() const {
    std::vector<std::string> out;
    for (const chunk& c : chunks) out.push_back(c.type);
    return out;
}

std::vector<chunk> chunk_list::of_type(const std::string& type) const {
    std::vector<chunk> out;
    for (const chunk& c : chunks) {
        if (c.type == type) out.push_back(c);
    }
    return out;
}

chunk_list list_chunks(const bytes& file) {
    chunk_list list;
    list.signature_ok = file.size() >= sizeof signature && std::equal(signature, signature + sizeof signature, file.begin());
    if (!list.signature_ok) {
        list.problem = "no PNG signature";
        return list;
    }
    std::size_t pos = sizeof signature;
    while (pos < file.size()) {
        if (file.size() - pos < chunk_overhead) {
            list.problem = "a chunk header is cut off at byte " + std::to_string(pos);
            return list;
        }
        const std::uint32_t length = be32(file.data() + pos);
        if (length > file.size() - pos - chunk_overhead) {
            list.problem = "the chunk at byte " + std::to_string(pos) + " runs past the end";
            return list;
        }
        const std::uint8_t* type = file.data() + pos + 4;
        chunk c{std::string(type, type + 4), pos, bytes(type + 4, type + 4 + length), false};
        const auto crc = static_cast<std::uint32_t>(crc32(0, type, static_cast<uInt>(4 + length)));
        c.crc_ok = crc == be32(type + 4 + length);
        list.chunks.push_back(std::move(c));
        pos += chunk_overhead + length;
        if (list.chunks.back().type == "IEND") {
            list.ends_at_iend = pos == file.size();
            if (!list.ends_at_iend) list.problem = std::to_string(file.size() - pos) + " bytes after IEND";
            return list;
        }
    }
    list.problem = "no IEND";
    return list;
}

::testing::AssertionResult valid_png(const bytes& file) {
    const chunk_list list = list_chunks(file);
    if (!list.problem.empty()) return ::testing::AssertionFailure() << list.problem;
    for (const chunk& c : list.chunks) {
        if (!c.crc_ok) return ::testing::AssertionFailure() << "bad CRC in " << c.type << " at byte " << c.offset;
    }
    if (!decode_rgba8(file)) return ::testing::AssertionFailure() << "libpng cannot decode it";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_visible_pixels(const bytes& expected, const bytes& actual) {
    const auto a = decode_rgba8(expected);
    if (!a) return ::testing::AssertionFailure() << "libpng cannot decode the expected file";
    const auto b = decode_rgba8(actual);
    if (!b) return ::testing::AssertionFailure() << "libpng cannot decode the actual file";
    if (a->width != b->width || a->height != b->height) {
        return ::testing::AssertionFailure() << "size " << b->width << " x " << b->height << " instead of "
                                             << a->width << " x " << a->height;
    }
    for (std::size_t i = 0; i < a->pixels.size(); i += 4) {
        const std::uint8_t* p = a->pixels.data() + i;
        const std::uint8_t* q = b->pixels.data() + i;
        const bool alpha_differs = p[3] != q[3];
        const bool colour_differs = p[3] != 0 && (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]);
        if (alpha_differs || colour_differs) {
            const std::size_t n = i / 4;
            std::ostringstream text;
            text << "pixel (" << n % a->width << ", " << n / a->width << ") is " << int(q[0]) << ","
                 << int(q[1]) << "," << int(q[2]) << "," << int(q[3]) << " instead of " << int(p[0]) << ","
                 << int(p[1]) << "," << int(p[2]) << "," << int(p[3]);
            return ::testing::AssertionFailure() << text.str();
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult smaller_or_untouched(const bytes& input, const bytes& output) {
    if (output == input) return ::testing::AssertionSuccess();
    if (output.size() >= input.size()) {
        return ::testing::AssertionFailure() << "rewritten but not smaller: " << output.size() << " bytes from "
                                             << input.size();
    }
    if (auto valid = valid_png(output); !valid) return valid;
    return same_visible_pixels(input, output);
}

}  // namespace png_check
