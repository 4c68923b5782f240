/*
 * Reads the fields of PNG chunks held in memory and computes CRC-32 through zlib;
 * chunk_crc_matches combines chunk_length, chunk_data and crc32_of to compare the stored CRC with
 * one computed over the type letters and data.
 */
#include "lodepng/chunks.h"

#include <zlib.h>

#include <cstring>

#include "lodepng/byte_order.h"

namespace lodepng {

namespace {

// Bit 5 of the first type letter tells an ancillary chunk from a critical one.
constexpr unsigned char ancillary_bit = 0x20;
// zlib takes its lengths as 32-bit words; longer buffers are fed in steps of this size.
constexpr std::size_t zlib_step_bytes = std::size_t{1} << 30;

}  // namespace

std::uint32_t chunk_length(const unsigned char* chunk) { return read_be32(chunk); }

void chunk_type(char out[5], const unsigned char* chunk) {
    std::memcpy(out, chunk + chunk_length_bytes, chunk_type_bytes);
    out[chunk_type_bytes] = '\0';
}

bool chunk_type_equals(const unsigned char* chunk, const char* type) {
    return std::memcmp(chunk + chunk_length_bytes, type, chunk_type_bytes) == 0;
}

// Only the first type letter is tested; the bits of the other three are not examined.
bool chunk_ancillary(const unsigned char* chunk) { return (chunk[chunk_length_bytes] & ancillary_bit) != 0; }

const unsigned char* chunk_data(const unsigned char* chunk) { return chunk + chunk_length_bytes + chunk_type_bytes; }

unsigned char* chunk_data(unsigned char* chunk) { return chunk + chunk_length_bytes + chunk_type_bytes; }

const unsigned char* chunk_next(const unsigned char* chunk) {
    // The sum is formed in size_t, so a length of 0xFFFFFFFF plus 12 bytes does not wrap at 32
    // bits.
    return chunk + static_cast<std::size_t>(chunk_length(chunk)) + chunk_overhead;
}

unsigned char* chunk_next(unsigned char* chunk) {
    return chunk + static_cast<std::size_t>(chunk_length(chunk)) + chunk_overhead;
}

std::uint32_t crc32_of(const unsigned char* data, std::size_t size) {
    // crc32 with a null buffer returns the initial CRC, which each step below then extends.
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        // E.g. a buffer of 2^31 + 5 bytes is fed as 2^30, 2^30 and 5 bytes.
        uInt part = static_cast<uInt>(size > zlib_step_bytes ? zlib_step_bytes : size);
        crc = crc32(crc, data, part);
        data += part;
        size -= part;
    }
    return static_cast<std::uint32_t>(crc);
}

bool chunk_crc_matches(const unsigned char* chunk) {
    std::size_t length = chunk_length(chunk);
    // The stored CRC sits right after the length data bytes.
    std::uint32_t stored = read_be32(chunk_data(chunk) + length);
    return crc32_of(chunk + chunk_length_bytes, chunk_type_bytes + length) == stored;
}

}  // namespace lodepng
