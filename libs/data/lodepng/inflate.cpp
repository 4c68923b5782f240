#include "lodepng/inflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "lodepng/byte_order.h"
#include "lodepng/checked_size.h"
#include "lodepng/error_numbers.h"

namespace lodepng {

std::atomic<std::uint32_t> inflate_size_hint_width{0};
std::atomic<std::uint32_t> inflate_size_hint_height{0};

void set_inflate_size_hints(std::uint32_t width, std::uint32_t height) {
    inflate_size_hint_width.store(width, std::memory_order_relaxed);
    inflate_size_hint_height.store(height, std::memory_order_relaxed);
}

namespace {

// zlib header (RFC 1950): CMF then FLG.
constexpr std::size_t zlib_header_bytes = 2;
constexpr std::size_t adler_bytes = 4;
constexpr unsigned zlib_check_divisor = 31;
constexpr unsigned zlib_method_deflate = 8;
constexpr unsigned zlib_method_mask = 0x0F;
constexpr unsigned zlib_window_limit = 128;  // CMF of 128 or more: window above 32 KB
constexpr unsigned zlib_dictionary_flag = 0x20;

// A DEFLATE stream cannot expand by more than about 1032 times (a 258-byte match costs at least
// two bits), so no valid stream needs more output than this per input byte, plus a margin for
// stored blocks and the final partial block.
constexpr std::size_t max_expansion = 1032;
constexpr std::size_t expansion_margin = 65536;
// Smallest first attempt, so tiny streams do not retry.
constexpr std::size_t min_first_capacity = 4096;
// The first attempt assumes about four output bytes per pixel of the hinted image and per
// compressed byte: right for most 8-bit RGBA images and cheap for the rest.
constexpr std::size_t first_capacity_factor = 4;

struct decompressor_deleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

unsigned check_zlib_header(const unsigned char* data) {
    unsigned cmf = data[0];
    unsigned flg = data[1];
    if ((cmf * 256 + flg) % zlib_check_divisor != 0) return error_zlib_header_check;
    if ((cmf & zlib_method_mask) != zlib_method_deflate || cmf >= zlib_window_limit) return error_zlib_method;
    if ((flg & zlib_dictionary_flag) != 0) return error_zlib_dictionary;
    return error_none;
}

std::size_t expansion_cap(std::size_t deflate_bytes) {
    return saturating_add(saturating_mul(deflate_bytes, max_expansion), expansion_margin);
}

std::size_t first_capacity(std::size_t deflate_bytes, std::size_t limit) {
    std::size_t hinted = saturating_mul(
        saturating_mul(inflate_size_hint_width.load(std::memory_order_relaxed), first_capacity_factor),
        inflate_size_hint_height.load(std::memory_order_relaxed));
    std::size_t guess = std::max({min_first_capacity, hinted, saturating_mul(deflate_bytes, first_capacity_factor)});
    return std::min(limit, guess);
}

// Runs the decompressor with growing output buffers until the stream fits or the limit is hit.
unsigned inflate_deflate_data(libdeflate_decompressor* decompressor, unsigned char** out, std::size_t* produced,
                              const unsigned char* deflate_data, std::size_t deflate_bytes, std::size_t limit,
                              bool limit_is_expected_size) {
    std::size_t capacity = first_capacity(deflate_bytes, limit);
    for (;;) {
        // realloc of 0 bytes would free the block; a 1-byte block keeps the contract simple.
        void* grown = std::realloc(*out, std::max<std::size_t>(capacity, 1));
        if (grown == nullptr) return error_out_of_memory;
        *out = static_cast<unsigned char*>(grown);
        libdeflate_result result =
            libdeflate_deflate_decompress(decompressor, deflate_data, deflate_bytes, *out, capacity, produced);
        if (result == LIBDEFLATE_SUCCESS) return error_none;
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE) return error_bad_deflate_data;
        if (capacity >= limit) return limit_is_expected_size ? error_inflated_size_mismatch : error_bad_deflate_data;
        capacity = capacity > limit / 2 ? limit : capacity * 2;
    }
}

}  // namespace

unsigned inflate_zlib_stream(unsigned char** out, std::size_t* outsize, const unsigned char* data, std::size_t size,
                             const decompress_settings& settings, std::size_t expected_size) {
    *outsize = 0;
    if (data == nullptr || size < zlib_header_bytes) return error_zlib_too_short;
    if (unsigned error = check_zlib_header(data)) return error;
    if (size == zlib_header_bytes) return error_bad_deflate_data;

    std::unique_ptr<libdeflate_decompressor, decompressor_deleter> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor) return error_out_of_memory;

    const unsigned char* deflate_data = data + zlib_header_bytes;
    std::size_t deflate_bytes = size - zlib_header_bytes;
    std::size_t cap = expansion_cap(deflate_bytes);
    bool expected_is_limit = expected_size < cap;
    std::size_t limit = expected_is_limit ? expected_size : cap;

    std::size_t produced = 0;
    if (unsigned error = inflate_deflate_data(decompressor.get(), out, &produced, deflate_data, deflate_bytes, limit,
                                              expected_is_limit)) {
        return error;
    }
    *outsize = produced;

    if (settings.ignore_adler32 == 0) {
        // The checksum is the stream's last 4 bytes; a stream too short to hold it cannot match.
        if (size < zlib_header_bytes + adler_bytes) return error_bad_adler;
        uLong adler = adler32(0L, Z_NULL, 0);
        const unsigned char* p = *out;
        std::size_t left = produced;
        while (left > 0) {
            uInt part = static_cast<uInt>(std::min<std::size_t>(left, UINT32_MAX));
            adler = adler32(adler, p, part);
            p += part;
            left -= part;
        }
        if (static_cast<std::uint32_t>(adler) != read_be32(data + size - adler_bytes)) return error_bad_adler;
    }
    return error_none;
}

}  // namespace lodepng
