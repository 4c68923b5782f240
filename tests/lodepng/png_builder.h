// Building PNG files byte by byte in tests: chunks with correct CRCs, zlib streams, scanlines,
// and a hand-made DEFLATE stream that expands enormously, for fixtures that must be exact.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace png_builder {

using bytes = std::vector<std::uint8_t>;

void append(bytes& out, const bytes& more);
void put_be32(bytes& out, std::uint32_t value);

// One chunk: length, type, data and the CRC of type and data.
[[nodiscard]] bytes chunk(const std::string& type, const bytes& data);
[[nodiscard]] bytes ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth, std::uint8_t color_type,
                         std::uint8_t interlace = 0);
// The signature followed by the chunks.
[[nodiscard]] bytes png(const std::vector<bytes>& chunks);
// A zlib stream of `raw` (zlib's compressor, level 9).
[[nodiscard]] bytes zlib_stream(const bytes& raw);
// `rows` scanlines of `row_bytes` bytes, each with filter type `filter` and the bytes `fill`.
[[nodiscard]] bytes scanlines(std::size_t rows, std::size_t row_bytes, std::uint8_t filter = 0,
                              std::uint8_t fill = 0x55);
// A zlib stream whose DEFLATE data (one fixed-Huffman block of 258-byte matches) inflates to at
// least `inflated` zero bytes: about 13 bits per 258 output bytes. The Adler-32 is left zero.
[[nodiscard]] bytes zero_bomb_stream(std::size_t inflated);

// A valid 3 x 2 RGB 8-bit image with the given chunks inserted between IHDR and IDAT.
[[nodiscard]] bytes small_rgb_png(const std::vector<bytes>& extra_chunks = {});

}  // namespace png_builder
