/*
 * Assembles PNG files byte by byte for tests. Each chunk gets its big-endian length, type, data
 * and a zlib CRC, and `png` prefixes the signature to a list of chunks. IDAT payloads come either
 * from zlib's compress2 over filtered scanlines or from a hand-built DEFLATE stream whose output
 * is a long run of zeros. `small_rgb_png` chains these into a valid 3 x 2 RGB file, with any extra
 * chunks placed between IHDR and IDAT.
 */
#include "tests/lodepng/png_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace png_builder {

void append(bytes& out, const bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

void put_be32(bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

bytes chunk(const std::string& type, const bytes& data) {
    bytes out;
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), type.begin(), type.end());
    append(out, data);
    // The CRC covers the type and the data and skips the 4-byte length at the front, which is why
    // it starts at offset 4.
    uLong crc = crc32(0L, out.data() + 4, static_cast<uInt>(4 + data.size()));
    put_be32(out, static_cast<std::uint32_t>(crc));
    return out;
}

bytes ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth, std::uint8_t color_type,
           std::uint8_t interlace) {
    bytes data;
    put_be32(data, width);
    put_be32(data, height);
    // The two zeros are the compression and filter methods, the only values PNG defines.
    data.insert(data.end(), {bit_depth, color_type, 0, 0, interlace});
    return chunk("IHDR", data);
}

bytes png(const std::vector<bytes>& chunks) {
    bytes out = {137, 80, 78, 71, 13, 10, 26, 10};
    for (const bytes& c : chunks) append(out, c);
    return out;
}

bytes zlib_stream(const bytes& raw) {
    // The buffer is sized by compressBound, the worst case for this input. It is then cut to the
    // length compress2 reports.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    bytes out(size);
    if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    out.resize(size);
    return out;
}

bytes scanlines(std::size_t rows, std::size_t row_bytes, std::uint8_t filter, std::uint8_t fill) {
    bytes out;
    for (std::size_t y = 0; y < rows; ++y) {
        // Every row begins with its filter byte, so a row is row_bytes + 1 bytes long.
        out.push_back(filter);
        out.insert(out.end(), row_bytes, fill);
    }
    return out;
}

namespace {

// DEFLATE packs its bits from the least significant end; Huffman codes go most significant bit first.
struct bit_writer {
    bytes out;
    // Counts the bits already used in the last byte; a fresh byte is pushed whenever it wraps to
    // 0.
    unsigned used = 0;
    void bits(unsigned value, unsigned count) {
        for (unsigned i = 0; i < count; ++i) bit((value >> i) & 1u);
    }
    void code(unsigned value, unsigned length) {
        for (unsigned i = length; i-- > 0;) bit((value >> i) & 1u);
    }
    void bit(unsigned b) {
        if (used == 0) out.push_back(0);
        out.back() = static_cast<std::uint8_t>(out.back() | (b << used));
        used = (used + 1) % 8;
    }
};

}  // namespace

bytes zero_bomb_stream(std::size_t inflated) {
    constexpr unsigned fixed_literal_zero = 0x30;  // literal 0: 8-bit code 00110000
    constexpr unsigned fixed_length_258 = 0xC5;    // length code 285: 8-bit code 11000101
    constexpr unsigned max_match = 258;
    bit_writer w;
    // Written straight to `out` ahead of any bits, so these two bytes are the zlib header and the
    // DEFLATE bits start on the next byte.
    w.out = {0x78, 0x01};
    w.bits(1, 1);  // final block
    w.bits(1, 2);  // fixed Huffman codes
    w.code(fixed_literal_zero, 8);
    // One literal zero and then copies of 258 at distance 1 give at least `inflated` bytes. For
    // 1000 the loop runs at made = 1, 259, 517 and 775, so it writes 1 + 4 * 258 = 1033 zeros. For
    // 0 or 1 it writes no copy at all.
    for (std::size_t made = 1; made < inflated; made += max_match) {
        w.code(fixed_length_258, 8);
        w.code(0, 5);  // distance code 0: distance 1
    }
    w.code(0, 7);  // end of block
    // Resetting `used` makes the next write start a fresh byte, which puts the four trailing zero
    // bytes on a byte boundary where zlib's Adler-32 goes.
    w.used = 0;
    put_be32(w.out, 0);
    return w.out;
}

bytes small_rgb_png(const std::vector<bytes>& extra_chunks) {
    std::vector<bytes> chunks = {ihdr(3, 2, 8, 2)};
    chunks.insert(chunks.end(), extra_chunks.begin(), extra_chunks.end());
    bytes raw;
    for (int y = 0; y < 2; ++y) {
        raw.push_back(0);
        // Both rows use filter 0 and hold 9 bytes (3 pixels of RGB). For example, the last sample
        // of row 1 is 40 + 8 * 25 = 240.
        for (int i = 0; i < 9; ++i) raw.push_back(static_cast<std::uint8_t>(y * 40 + i * 25));
    }
    chunks.push_back(chunk("IDAT", zlib_stream(raw)));
    chunks.push_back(chunk("IEND", {}));
    return png(chunks);
}

}  // namespace png_builder
