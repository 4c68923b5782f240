/*
 * Implements the chunk writers declared beside it. The header, acTL and fcTL writers fill a
 * fixed-size local array with their data and pass it to write_chunk, which frames it with a
 * length, the type and a CRC. Both fcTL and fdAT take their numbers from the context's single
 * counter, so the numbers run in the order the chunks are written. write_image_data edits the
 * stream's zlib header in place before slicing the stream into chunks.
 */
#include "core/apng/apng_layout.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "lodepng/byte_order.h"
#include "lodepng/chunks.h"

namespace apngopt {
namespace {

// Both routes write 8 bits per sample.
constexpr std::uint8_t bit_depth = 8;
// The value the low nibble of CMF (the CM field) holds for DEFLATE.
constexpr std::uint8_t deflate_method = 8;
// Largest window field zlib allows (2^(7 + 7) = 32 KiB).
constexpr unsigned max_cinfo = 7;
// The window is never narrowed below 2^8 bytes: zlib's inflate refuses a smaller one.
constexpr std::uint64_t min_window = 256;
// FCHECK is chosen so that CMF x 256 + FLG is a multiple of this number.
constexpr std::uint32_t zlib_header_check = 31;

void append_type(std::vector<std::uint8_t>& out, const char* type) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(type[i]));
}

}  // namespace

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    std::uint8_t bytes[4];
    lodepng::write_be32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

void write_chunk(context& ctx, std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data,
                 std::uint32_t length) {
    // An fdAT's length counts its 4 sequence bytes, so only length - 4 bytes come from `data`: a
    // 100-byte piece is passed as 104 and copies 100 bytes.
    const bool fdat = std::memcmp(type, "fdAT", 4) == 0;
    if (fdat) length = std::max(length, sequence_bytes);
    const std::size_t copied = data == nullptr ? 0 : (fdat ? length - sequence_bytes : length);
    // Reserve once so that the chunk is appended without intermediate growth.
    out.reserve(out.size() + 12 + std::size_t{length});
    append_u32(out, length);
    // The CRC covers everything from the type onward, so its start is remembered here.
    const std::size_t type_at = out.size();
    append_type(out, type);
    if (fdat) append_u32(out, ctx.sequence++);
    if (copied != 0) out.insert(out.end(), data, data + copied);
    // A fdAT chunk without data still counts its 4 sequence bytes; anything else without data is
    // an empty chunk whose length the caller set.
    const std::size_t written = out.size() - type_at - 4;
    // Zero-fills the bytes not copied, for example all 13 data bytes of a chunk given null data
    // and length 13.
    if (written < length) out.resize(out.size() + (length - written), 0);
    const std::uint32_t crc = libdeflate_crc32(0, out.data() + type_at, out.size() - type_at);
    append_u32(out, crc);
}

void write_header(context& ctx, std::vector<std::uint8_t>& out, std::uint32_t width, std::uint32_t height,
                  std::uint8_t colour_type) {
    out.insert(out.end(), std::begin(lodepng::png_signature), std::end(lodepng::png_signature));
    // Zero-initialised, so the compression, filter and interlace bytes stay 0.
    std::uint8_t ihdr[ihdr_length] = {};
    lodepng::write_be32(ihdr, width);
    lodepng::write_be32(ihdr + 4, height);
    ihdr[8] = bit_depth;
    ihdr[9] = colour_type;
    write_chunk(ctx, out, "IHDR", ihdr, ihdr_length);
}

void write_animation_control(context& ctx, std::vector<std::uint8_t>& out, std::uint32_t frames,
                             std::uint32_t plays) {
    std::uint8_t actl[actl_length];
    lodepng::write_be32(actl, frames);
    lodepng::write_be32(actl + 4, plays);
    write_chunk(ctx, out, "acTL", actl, actl_length);
}

void write_palette(context& ctx, std::vector<std::uint8_t>& out, const std::uint8_t* palette,
                   std::uint32_t palette_count, const std::uint8_t* trns, std::uint32_t trns_count) {
    // Each palette entry takes three bytes.
    if (palette_count != 0) write_chunk(ctx, out, "PLTE", palette, palette_count * 3);
    if (trns_count != 0) write_chunk(ctx, out, "tRNS", trns, trns_count);
}

void write_frame_control(context& ctx, std::vector<std::uint8_t>& out, frame_control fc) {
    // `fc` is taken by value, so the caller's record keeps its old sequence number.
    fc.sequence = ctx.sequence++;
    const std::array<std::uint8_t, fctl_length> data = frame_control_bytes(fc);
    write_chunk(ctx, out, "fcTL", data.data(), fctl_length);
}

std::uint8_t narrowed_zlib_cmf(std::uint8_t cmf, std::uint64_t raw_size) {
    if ((cmf & 0x0F) != deflate_method) return cmf;
    unsigned cinfo = cmf >> 4;
    if (cinfo > max_cinfo) return cmf;
    // Lower the window while half of it still covers the image and stays at least 256 bytes.
    while (cinfo > 0) {
        // `half` is the window one step smaller, 2^(cinfo + 7). For raw_size 1000 starting at
        // cinfo 7, the loop steps down to cinfo 2, where half is 512 and below 1000, so it stops
        // at a 1 KiB window.
        const std::uint64_t half = std::uint64_t{1} << (cinfo + 7);
        if (half < raw_size || half < min_window) break;
        --cinfo;
    }
    return static_cast<std::uint8_t>(cinfo << 4 | deflate_method);
}

void rewrite_zlib_header(std::uint8_t* stream, std::size_t length, std::uint64_t raw_size) {
    if (stream == nullptr || length < 2) return;
    const std::uint8_t cmf = narrowed_zlib_cmf(stream[0], raw_size);
    // An unchanged CMF leaves the existing FCHECK valid, so the second byte is not touched.
    if (cmf == stream[0]) return;
    const std::uint32_t flags = stream[1] & 0xE0u;  // FLEVEL and FDICT
    // For example, CMF 0x28 with flags 0 gives 10240 % 31 = 10, so check is 21 and FLG becomes
    // 0x15 (10261 = 31 x 331). A remainder of 0 gives check 31, which still keeps the sum a
    // multiple of 31.
    const std::uint32_t check = zlib_header_check - ((std::uint32_t{cmf} * 256 + flags) % zlib_header_check);
    stream[0] = cmf;
    stream[1] = static_cast<std::uint8_t>(flags | (check & 0x1Fu));
}

void write_image_data(context& ctx, std::vector<std::uint8_t>& out, bool fdat, std::uint8_t* stream,
                      std::size_t length, std::uint64_t raw_size) {
    if (stream == nullptr || length == 0) return;
    rewrite_zlib_header(stream, length, raw_size);
    // A 20,000,000-byte stream goes out as pieces of 8,000,000, 8,000,000 and 4,000,000 bytes.
    for (std::size_t at = 0; at < length; at += max_image_data_piece) {
        const auto piece = static_cast<std::uint32_t>(std::min(max_image_data_piece, length - at));
        if (fdat) {
            // The added 4 bytes make write_chunk copy exactly `piece` stream bytes after the
            // sequence number.
            write_chunk(ctx, out, "fdAT", stream + at, piece + sequence_bytes);
        } else {
            write_chunk(ctx, out, "IDAT", stream + at, piece);
        }
    }
}

}  // namespace apngopt
