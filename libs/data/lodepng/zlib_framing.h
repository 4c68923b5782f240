// zlib framing (RFC 1950) around the raw DEFLATE data of IDAT: the two header bytes 0x78 0xDA,
// then either stored blocks written here (`btype` 0) or the stream that the State's compressor
// hook returns, then the Adler-32 of the filtered bytes, big-endian. The hook is called exactly
// once per encode and its block is freed with the C allocator's free().
#pragma once

#include <cstddef>
#include <cstdint>

#include "lodepng/malloc_buffer.h"
#include "lodepng/state.h"

namespace lodepng {

// The header every IDAT stream starts with, whatever compressor and level produced the data:
// CM 8, a 32 KiB window, the "maximum compression" level flags.
inline constexpr unsigned char zlib_header_cmf = 0x78;
inline constexpr unsigned char zlib_header_flg = 0xDA;
inline constexpr std::size_t zlib_header_bytes = 2;
inline constexpr std::size_t zlib_trailer_bytes = 4;

// A stored DEFLATE block holds at most this many bytes.
inline constexpr std::size_t max_stored_block = 65535;
// Header byte, LEN and NLEN in front of every stored block.
inline constexpr std::size_t stored_block_overhead = 5;

// Adler-32 (RFC 1950, initial value 1) of `size` bytes.
[[nodiscard]] std::uint32_t adler32_of(const unsigned char* data, std::size_t size);

// Bytes `deflate_no_compression` writes for `size` input bytes; SIZE_MAX when that overflows.
[[nodiscard]] std::size_t stored_blocks_size(std::size_t size);

// Writes `size` bytes as stored blocks of at most 65,535 bytes into `out`, which has room for
// `stored_blocks_size(size)` bytes. An empty input is one empty final block, so the stream stays
// valid.
void deflate_no_compression(unsigned char* out, const unsigned char* data, std::size_t size);

// The complete zlib stream of the `size` filtered bytes at `filtered` into `stream`. Errors:
// 83 (allocation), 108 (compressed blocks without a hook, or a hook that succeeded without
// data), or the hook's own non-zero result.
[[nodiscard]] unsigned zlib_compress(malloc_buffer& stream, const unsigned char* filtered, std::size_t size,
                                     const compress_settings& settings);

}  // namespace lodepng
