// bdeflate: whole-buffer DEFLATE compressor. One call turns a whole input buffer into a raw
// DEFLATE stream (RFC 1951) or, through the wrapper, a zlib stream (RFC 1950).
//
// Owns: each compressor object owns every table and working area it needs, allocated once by
// bdeflate_alloc_compressor, so a compression allocates nothing. Calls are independent: no
// state carries from one compression to the next.
// Never: prints, throws, or writes past the output room it is given. A stream that does not fit
// is reported as a size of 0; an unsupported level as a null compressor.
// Threads: one object must not be used by two threads at once; give each thread its own.
#pragma once

#include <cstddef>

struct bdeflate_compressor;

// A compressor for one level: 0 to 13, 77 (literals only), 80, 88 or 89. Null for any other
// level, or when the storage cannot be had.
[[nodiscard]] bdeflate_compressor* bdeflate_alloc_compressor(int level);

// Bytes at the end of an output room that no stream ends in: the writer's 8-byte stores need
// them.
inline constexpr std::size_t bdeflate_room_reserve = 8;

// Raw DEFLATE stream of `in` into `out`: the number of bytes written, or 0 when `out_room` is
// below 8 or the stream did not fit. A room of bdeflate_compress_bound bytes always suffices.
// Where it does not fit the stream is at least `out_room` - bdeflate_room_reserve bytes long,
// and the compression stops at the block that filled the room: a room of a size to beat stops
// a losing run early.
[[nodiscard]] std::size_t bdeflate_compress(bdeflate_compressor* c, const void* in,
                                            std::size_t in_length, void* out,
                                            std::size_t out_room);

// Output room that always suffices for `in_length` input bytes (saturates at SIZE_MAX).
[[nodiscard]] std::size_t bdeflate_compress_bound(const bdeflate_compressor* c,
                                                  std::size_t in_length);

// zlib stream (2-byte header, raw stream, big-endian Adler-32): bytes written, or 0.
[[nodiscard]] std::size_t bdeflate_zlib_compress(bdeflate_compressor* c, const void* in,
                                                 std::size_t in_length, void* out,
                                                 std::size_t out_room);

// bdeflate_compress_bound plus the 6 bytes of zlib framing.
[[nodiscard]] std::size_t bdeflate_zlib_compress_bound(const bdeflate_compressor* c,
                                                       std::size_t in_length);

// The level given at creation.
[[nodiscard]] unsigned bdeflate_get_level(const bdeflate_compressor* c);

// Releases the object; null is accepted.
void bdeflate_free_compressor(bdeflate_compressor* c);
