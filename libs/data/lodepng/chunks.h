// Access to the chunks of a PNG file held in memory. A chunk, as these accessors see it, starts
// at its 4-byte big-endian length field, followed by the 4 type letters, that many data bytes
// and the CRC-32 of type and data: the length plus 12 bytes in all. None of the accessors checks bounds: the caller
// has made sure that the whole chunk lies inside its buffer (compare the length with what
// remains before calling `chunk_next` or reading the data).
#pragma once

#include <cstddef>
#include <cstdint>

namespace lodepng {

// The PNG signature that precedes the first chunk.
inline constexpr unsigned char png_signature[] = {137, 80, 78, 71, 13, 10, 26, 10};
inline constexpr std::size_t png_signature_size = sizeof(png_signature);

// Length field, type and CRC around the data of every chunk.
inline constexpr std::size_t chunk_length_bytes = 4;
inline constexpr std::size_t chunk_type_bytes = 4;
inline constexpr std::size_t chunk_crc_bytes = 4;
inline constexpr std::size_t chunk_overhead = chunk_length_bytes + chunk_type_bytes + chunk_crc_bytes;
// Signature and IHDR chunk (13 data bytes): the fixed start of every PNG file, 33 bytes.
inline constexpr std::size_t png_header_bytes = png_signature_size + 13 + chunk_overhead;
// The largest length the format allows; longer length fields are refused.
inline constexpr std::uint32_t max_chunk_length = 0x7FFFFFFFu;

[[nodiscard]] std::uint32_t chunk_length(const unsigned char* chunk);
// Copies the four type letters to `out` and terminates them with a zero (5 bytes written).
void chunk_type(char out[5], const unsigned char* chunk);
// True when the chunk's type is exactly the four letters of `type`.
[[nodiscard]] bool chunk_type_equals(const unsigned char* chunk, const char* type);
// An ancillary chunk has bit 5 of its first type letter set (a lower-case letter).
[[nodiscard]] bool chunk_ancillary(const unsigned char* chunk);
[[nodiscard]] const unsigned char* chunk_data(const unsigned char* chunk);
[[nodiscard]] unsigned char* chunk_data(unsigned char* chunk);
// The start of the following chunk: 12 bytes plus the data length past `chunk`.
[[nodiscard]] const unsigned char* chunk_next(const unsigned char* chunk);
[[nodiscard]] unsigned char* chunk_next(unsigned char* chunk);
// True when the stored CRC-32 equals the CRC-32 of type and data.
[[nodiscard]] bool chunk_crc_matches(const unsigned char* chunk);
// CRC-32 (ISO 3309, as in zlib, initial value 0) of `size` bytes.
[[nodiscard]] std::uint32_t crc32_of(const unsigned char* data, std::size_t size);

}  // namespace lodepng
