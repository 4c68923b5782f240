/*
 * Reads and writes the fixed-size APNG control records. It checks the PNG signature and takes the
 * IHDR fields, decodes an fcTL payload from big-endian into `frame_control` and encodes it back,
 * checks a frame against its canvas and the allowed op values, and adjusts the first frame's ops.
 * `frame_sequence` follows the shared fcTL/fdAT sequence numbers, so it must be given chunks in
 * file order.
 */
#include "core/apng/apng_chunks.h"

#include <cstring>

#include "lodepng/byte_order.h"
#include "lodepng/chunks.h"

namespace apngopt {

std::optional<image_header> read_image_header(std::span<const std::uint8_t> file) {
    if (file.size() < lodepng::png_header_bytes ||
        std::memcmp(file.data(), lodepng::png_signature, lodepng::png_signature_size) != 0) {
        return std::nullopt;
    }
    const std::uint8_t* chunk = file.data() + lodepng::png_signature_size;
    // IHDR must be the first chunk after the signature, with exactly its fixed length; anything
    // else is not read as a header.
    if (lodepng::chunk_length(chunk) != ihdr_length || !lodepng::chunk_type_equals(chunk, "IHDR")) return std::nullopt;
    const std::uint8_t* data = lodepng::chunk_data(chunk);
    image_header h;
    h.width = lodepng::read_be32(data);
    h.height = lodepng::read_be32(data + 4);
    h.bit_depth = data[8];
    h.colour_type = data[9];
    h.compression = data[10];
    h.filter = data[11];
    h.interlace = data[12];
    return h;
}

std::optional<frame_control> read_frame_control(const std::uint8_t* data, std::uint32_t length) {
    if (length != fctl_length) return std::nullopt;
    frame_control fc;
    fc.sequence = lodepng::read_be32(data);
    fc.width = lodepng::read_be32(data + 4);
    fc.height = lodepng::read_be32(data + 8);
    fc.x = lodepng::read_be32(data + 12);
    fc.y = lodepng::read_be32(data + 16);
    // Only the two delay fields at offsets 20 and 22 are 16-bit.
    fc.delay_num = static_cast<std::uint16_t>(lodepng::read_be16(data + 20));
    fc.delay_den = static_cast<std::uint16_t>(lodepng::read_be16(data + 22));
    fc.dispose = data[24];
    fc.blend = data[25];
    return fc;
}

bool frame_fits_canvas(const frame_control& fc, std::uint32_t canvas_width, std::uint32_t canvas_height,
                       bool first_frame) {
    if (fc.width == 0 || fc.height == 0) return false;
    // 64-bit sums: an offset near 2^32 must not wrap around into the canvas.
    if (std::uint64_t{fc.x} + fc.width > canvas_width || std::uint64_t{fc.y} + fc.height > canvas_height) {
        return false;
    }
    // Op values above the highest known one are rejected.
    if (fc.dispose > dispose_previous || fc.blend > blend_over) return false;
    // The first frame must cover the whole canvas from the origin.
    if (first_frame && (fc.x != 0 || fc.y != 0 || fc.width != canvas_width || fc.height != canvas_height)) {
        return false;
    }
    return true;
}

void settle_first_frame(frame_control& fc) {
    // The first frame has no earlier canvas to blend over or restore, so over becomes source and
    // previous becomes background.
    fc.blend = blend_source;
    if (fc.dispose == dispose_previous) fc.dispose = dispose_background;
}

std::array<std::uint8_t, fctl_length> frame_control_bytes(const frame_control& fc) {
    std::array<std::uint8_t, fctl_length> d{};
    lodepng::write_be32(d.data(), fc.sequence);
    lodepng::write_be32(d.data() + 4, fc.width);
    lodepng::write_be32(d.data() + 8, fc.height);
    lodepng::write_be32(d.data() + 12, fc.x);
    lodepng::write_be32(d.data() + 16, fc.y);
    lodepng::write_be16(d.data() + 20, fc.delay_num);
    lodepng::write_be16(d.data() + 22, fc.delay_den);
    d[24] = fc.dispose;
    d[25] = fc.blend;
    return d;
}

bool frame_sequence::take(const png_chunk& chunk) {
    // Other chunks pass without moving the counter.
    if (!chunk.is("fcTL") && !chunk.is("fdAT")) return true;
    // After sequences 0 and 1, `next_` is 2, so a repeated 1 or a skipped 3 fails and leaves
    // `next_` unchanged.
    if (chunk.length < sequence_bytes || lodepng::read_be32(chunk.data()) != next_) return false;
    ++next_;
    return true;
}

}  // namespace apngopt
