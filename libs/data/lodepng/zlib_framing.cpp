/*
 * Wraps filtered image data in a zlib stream: a two-byte header, a DEFLATE payload, then the
 * big-endian Adler-32 of the uncompressed bytes. The payload is either stored blocks built here,
 * when btype is 0, or the raw block that the compress callback returns. frame allocates the whole
 * stream and writes the header, the payload is copied in after it, and put_trailer writes the
 * checksum into the last bytes.
 */
#include "lodepng/zlib_framing.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "lodepng/byte_order.h"
#include "lodepng/checked_size.h"
#include "lodepng/error_numbers.h"

namespace lodepng {

namespace {

// zlib takes its lengths as 32-bit words; longer buffers are fed in steps of this size.
constexpr std::size_t adler_step_bytes = std::size_t{1} << 30;
// A stored block's first byte holds BFINAL in bit 0 and BTYPE 00 above it.
constexpr unsigned char stored_final_block = 1;
constexpr unsigned char stored_block = 0;

// Header, payload and Adler-32 in one block; `payload` bytes are left for the caller to fill.
unsigned frame(malloc_buffer& stream, std::size_t payload) {
    // The total is the payload plus the header and trailer bytes.
    if (!stream.allocate(saturating_add(payload, zlib_header_bytes + zlib_trailer_bytes))) return error_out_of_memory;
    stream.data()[0] = zlib_header_cmf;
    stream.data()[1] = zlib_header_flg;
    return error_none;
}

void put_trailer(malloc_buffer& stream, const unsigned char* filtered, std::size_t size) {
    // The checksum covers the uncompressed filtered bytes, not the DEFLATE payload.
    write_be32(stream.data() + stream.size() - zlib_trailer_bytes, adler32_of(filtered, size));
}

// Frees the hook's block on every way out.
struct hook_block {
    unsigned char* data = nullptr;
    std::size_t size = 0;
    // The callback's block is released on every return path; std::free does nothing when it is
    // null.
    ~hook_block() { std::free(data); }
};

}  // namespace

std::uint32_t adler32_of(const unsigned char* data, std::size_t size) {
    // adler32 with Z_NULL returns the starting value of the checksum.
    uLong adler = adler32(0L, Z_NULL, 0);
    while (size > 0) {
        // Pieces of at most 2^30 bytes keep each length within zlib's uInt.
        uInt part = static_cast<uInt>(size > adler_step_bytes ? adler_step_bytes : size);
        adler = adler32(adler, data, part);
        data += part;
        size -= part;
    }
    return static_cast<std::uint32_t>(adler);
}

std::size_t stored_blocks_size(std::size_t size) {
    // This is a ceiling division; empty input still needs one empty final block, and twice
    // max_stored_block plus 1 bytes need 3 blocks.
    std::size_t blocks = size == 0 ? 1 : size / max_stored_block + (size % max_stored_block != 0 ? 1 : 0);
    return saturating_add(size, saturating_mul(blocks, stored_block_overhead));
}

void deflate_no_compression(unsigned char* out, const unsigned char* data, std::size_t size) {
    std::size_t done = 0;
    // A do-while loop emits at least one block, which an empty input needs.
    do {
        std::size_t length = size - done < max_stored_block ? size - done : max_stored_block;
        bool last = done + length == size;
        out[0] = last ? stored_final_block : stored_block;
        // LEN is stored little-endian, followed by NLEN, its ones' complement.
        out[1] = static_cast<unsigned char>(length);
        out[2] = static_cast<unsigned char>(length >> 8);
        out[3] = static_cast<unsigned char>(~length);
        out[4] = static_cast<unsigned char>(~length >> 8);
        if (length != 0) std::memcpy(out + stored_block_overhead, data + done, length);
        out += stored_block_overhead + length;
        done += length;
    } while (done < size);
}

unsigned zlib_compress(malloc_buffer& stream, const unsigned char* filtered, std::size_t size,
                       const compress_settings& settings) {
    // btype 0 asks for stored blocks, so no compressor is needed.
    if (settings.btype == 0) {
        if (unsigned error = frame(stream, stored_blocks_size(size))) return error;
        deflate_no_compression(stream.data() + zlib_header_bytes, filtered, size);
        put_trailer(stream, filtered, size);
        return error_none;
    }
    if (settings.compress_callback == nullptr) return error_missing_compressor;
    hook_block block;
    // An error from the callback is passed back as it is.
    if (unsigned error = settings.compress_callback(&block.data, &block.size, filtered, size, &settings)) {
        return error;
    }
    // A callback that succeeds but yields no bytes counts as a missing compressor.
    if (block.data == nullptr || block.size == 0) return error_missing_compressor;
    if (unsigned error = frame(stream, block.size)) return error;
    std::memcpy(stream.data() + zlib_header_bytes, block.data, block.size);
    put_trailer(stream, filtered, size);
    return error_none;
}

}  // namespace lodepng
