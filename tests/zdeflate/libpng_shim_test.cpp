// libpng's writer reaches zdeflate through the shim: the IDAT stream of a PNG that libpng
// writes is byte for byte the stream zdeflate writes for the same rows and parameters (zlib's
// own level 1 is a greedy compressor and writes other bytes), and libpng reads it back.
#include <cstring>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "zdeflate/zdeflate.h"

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr png_uint_32 width = 256;
constexpr png_uint_32 height = 120;
constexpr unsigned channels = 3;
constexpr std::size_t row_bytes = std::size_t{width} * channels;
constexpr int compression_level = 1;
constexpr int mem_level = 8;
constexpr int window_bits = 15;

// A picture with gradients, repeated tiles and some noise: matches of every kind.
bytes make_pixels() {
    bytes pixels(row_bytes * height);
    std::uint32_t noise = 12345;
    for (png_uint_32 y = 0; y < height; ++y)
        for (png_uint_32 x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            std::uint8_t* p = &pixels[y * row_bytes + x * channels];
            p[0] = static_cast<std::uint8_t>(x + y);
            p[1] = static_cast<std::uint8_t>(((x / 16) ^ (y / 16)) * 37);
            p[2] = static_cast<std::uint8_t>((noise >> 24) & 0x0F);
        }
    return pixels;
}

void append_output(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flush_output(png_structp) {}

// Writes the pixels as an RGB PNG without filtering; false when libpng failed. Only plain
// locals here: libpng reports errors by a long jump back into this function.
bool write_png(const bytes& pixels, bytes& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, append_output, flush_output);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, compression_level);
    png_set_compression_mem_level(png, mem_level);
    png_set_compression_window_bits(png, window_bits);
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < height; ++y) png_write_row(png, &pixels[y * row_bytes]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The concatenated IDAT data of a PNG file.
std::optional<bytes> idat_stream(const bytes& png) {
    constexpr std::size_t signature = 8;
    bytes idat;
    for (std::size_t at = signature; at + 12 <= png.size();) {
        const std::size_t length = (std::size_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
        if (at + 12 + length > png.size()) return std::nullopt;
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) idat.insert(idat.end(), &png[at + 8], &png[at + 8] + length);
        at += 12 + length;
    }
    return idat;
}

// zdeflate's zlib stream of the unfiltered rows (each after its filter byte 0).
bytes zdeflate_stream(const bytes& pixels) {
    bytes rows;
    for (png_uint_32 y = 0; y < height; ++y) {
        rows.push_back(0);
        rows.insert(rows.end(), &pixels[y * row_bytes], &pixels[y * row_bytes] + row_bytes);
    }
    z_stream strm{};
    EXPECT_EQ(zdeflate_init2(&strm, compression_level, Z_DEFLATED, window_bits, mem_level, Z_DEFAULT_STRATEGY,
                             zdeflate_version, sizeof(z_stream)),
              Z_OK);
    bytes out(zdeflate_bound(&strm, rows.size()) + 1);
    strm.next_in = rows.data();
    strm.avail_in = static_cast<uInt>(rows.size());
    strm.next_out = out.data();
    strm.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(zdeflate_write(&strm, Z_FINISH), Z_STREAM_END);
    out.resize(strm.total_out);
    EXPECT_EQ(zdeflate_end(&strm), Z_OK);
    return out;
}

TEST(zdeflate_libpng_writer, compresses_through_zdeflate_and_reads_back) {
    const bytes pixels = make_pixels();
    bytes png;
    ASSERT_TRUE(write_png(pixels, png));

    const auto idat = idat_stream(png);
    ASSERT_TRUE(idat.has_value());
    EXPECT_EQ(*idat, zdeflate_stream(pixels));

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    image.format = PNG_FORMAT_RGB;
    bytes decoded(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));
    EXPECT_EQ(decoded, pixels);
}

}  // namespace
