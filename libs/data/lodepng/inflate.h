// The inflate step of decoding: a zlib stream (RFC 1950) is checked, its DEFLATE data is
// inflated by libdeflate's decompressor, and its Adler-32 is compared. The output buffer is
// sized from the process-wide size hints (the last image whose header a decode accepted) and
// grows by doubling up to a cap; the cap follows both the compressed size (DEFLATE cannot expand
// more than about 1032 times) and, when the caller knows it, the exact size it expects, so a
// hostile stream can never make it allocate more than its own size justifies.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "lodepng/state.h"

namespace lodepng {

// Width and height of the last image whose header a decode accepted, on any thread. They only
// size the first inflate attempt: a stale or foreign value costs a retry, never a wrong result.
extern std::atomic<std::uint32_t> inflate_size_hint_width;
extern std::atomic<std::uint32_t> inflate_size_hint_height;

void set_inflate_size_hints(std::uint32_t width, std::uint32_t height);

// No limit beyond the one the compressed size sets.
inline constexpr std::size_t no_expected_size = SIZE_MAX;

// Inflates the zlib stream of `size` bytes at `data` into `*out`, a buffer from the C allocator
// that is reallocated as needed (it may hold a block on entry; the caller frees `*out` in every
// case). `*outsize` receives the number of bytes produced. With `expected_size` given, output
// beyond that size is refused with 91 instead of being inflated. Error numbers: 24, 25, 26 (zlib
// header), 53 (under 2 bytes), 95 (no data, invalid or truncated data, output beyond the cap),
// 58 (Adler-32 mismatch), 83 (allocation), 91 (more than `expected_size`).
[[nodiscard]] unsigned inflate_zlib_stream(unsigned char** out, std::size_t* outsize, const unsigned char* data,
                                           std::size_t size, const decompress_settings& settings,
                                           std::size_t expected_size = no_expected_size);

}  // namespace lodepng
