// Header, blocks, padding to a byte, checksum.
#include "zopfli/zlib_wrapper.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

#include "zopfli/deflate.h"

namespace {

// CMF 0x78: DEFLATE with a 32 KB window; FLG 0xDA: level "maximum compression", no preset
// dictionary, and the check bits that make CMF x 256 + FLG a multiple of 31.
constexpr std::array<std::uint8_t, 2> zlib_header = {0x78, 0xDA};
static_assert((zlib_header[0] * 256 + zlib_header[1]) % 31 == 0);
constexpr int checksum_bytes = 4;
constexpr int bits_per_byte = 8;

std::uint32_t adler32_of(const unsigned char* in, std::uint64_t insize) {
    uLong adler = adler32_z(0, nullptr, 0);
    // adler32_z takes a size_t, which holds any length the input can have; the loop only keeps
    // each call within it on every platform.
    constexpr std::uint64_t chunk = std::numeric_limits<std::size_t>::max();
    for (std::uint64_t done = 0; done < insize;) {
        const std::uint64_t n = std::min(chunk, insize - done);
        adler = adler32_z(adler, in + done, static_cast<std::size_t>(n));
        done += n;
    }
    return static_cast<std::uint32_t>(adler);
}

zopfli_status append_bytes(const unsigned char* bytes, int count, zopfli_bit_output* out) {
    zopfli_bit_writer w(out);
    ZOPFLI_TRY(w.reserve(static_cast<std::uint64_t>(count) * bits_per_byte));
    for (int k = 0; k < count; ++k) w.write_bits(bytes[k], bits_per_byte);
    return w.finish();
}

zopfli_status pad_to_byte(zopfli_bit_output* out) {
    if (out->bit_pointer == 0) return zopfli_status::ok;
    zopfli_bit_writer w(out);
    const int pad = bits_per_byte - out->bit_pointer;
    ZOPFLI_TRY(w.reserve(static_cast<std::uint64_t>(pad)));
    w.write_bits(0, pad);
    return w.finish();
}

}  // namespace

zopfli_status zopfli_zlib_compress(const Zopflioptions& options, const unsigned char* in, std::uint64_t insize,
                                   zopfli_bit_output* out) {
    if (out->bit_pointer != 0) return zopfli_status::internal_fault;
    const std::uint64_t size_before = out->size;
    zopfli_status status = append_bytes(zlib_header.data(), static_cast<int>(zlib_header.size()), out);
    if (status == zopfli_status::ok) status = zopfli_deflate(options, true, in, insize, out);
    if (status == zopfli_status::ok) status = pad_to_byte(out);
    if (status == zopfli_status::ok) {
        const std::uint32_t adler = adler32_of(in, insize);
        const unsigned char checksum[checksum_bytes] = {
            static_cast<unsigned char>(adler >> 24), static_cast<unsigned char>(adler >> 16),
            static_cast<unsigned char>(adler >> 8), static_cast<unsigned char>(adler)};
        status = append_bytes(checksum, checksum_bytes, out);
    }
    if (status != zopfli_status::ok) out->size = size_before;
    return status;
}
