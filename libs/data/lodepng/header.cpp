/*
 * Parses and validates the fixed start of a PNG (the signature, then the IHDR chunk), filling
 * width, height and the colour and method fields of the state's png info. `inspect_header` wraps
 * the internal reader so that its result, success included, is also stored in `state.error`.
 */
#include <cstring>

#include "lodepng/byte_order.h"
#include "lodepng/chunks.h"
#include "lodepng/color_mode.h"
#include "lodepng/decoder.h"
#include "lodepng/error_numbers.h"

namespace lodepng {

namespace {

// Layout of the start of every PNG file: the signature, then IHDR with its 13 data bytes.
constexpr std::size_t ihdr_offset = png_signature_size;
constexpr std::uint32_t ihdr_length = 13;
constexpr std::size_t ihdr_data = ihdr_offset + chunk_length_bytes + chunk_type_bytes;
constexpr std::size_t ihdr_width = ihdr_data;
constexpr std::size_t ihdr_height = ihdr_data + 4;
constexpr std::size_t ihdr_bit_depth = ihdr_data + 8;
constexpr std::size_t ihdr_color_type = ihdr_data + 9;
constexpr std::size_t ihdr_compression = ihdr_data + 10;
constexpr std::size_t ihdr_filter = ihdr_data + 11;
constexpr std::size_t ihdr_interlace = ihdr_data + 12;
constexpr std::size_t ihdr_crc = ihdr_data + ihdr_length;
// The offsets must add up to the header size, so the size check in the reader covers every byte
// read below.
static_assert(ihdr_crc + chunk_crc_bytes == png_header_bytes);

unsigned read_header(unsigned& w, unsigned& h, LodePNGState& state, const unsigned char* data, std::size_t size) {
    if (data == nullptr || size == 0) return error_no_input;
    if (size < png_header_bytes) return error_too_short_for_header;
    // The old info is released only once the input is long enough. Too short an input leaves the
    // previous info untouched; any later failure leaves the fields read up to that point.
    release_png_info(state.info_png);
    if (std::memcmp(data, png_signature, png_signature_size) != 0) return error_bad_signature;
    const unsigned char* ihdr = data + ihdr_offset;
    if (chunk_length(ihdr) != ihdr_length) return error_bad_ihdr_length;
    if (!chunk_type_equals(ihdr, "IHDR")) return error_first_chunk_not_ihdr;

    // Width and height reach the caller before the zero check, so after that error they still hold
    // the values read from the file.
    w = read_be32(data + ihdr_width);
    h = read_be32(data + ihdr_height);
    png_info& info = state.info_png;
    info.color.bitdepth = data[ihdr_bit_depth];
    info.color.colortype = data[ihdr_color_type];
    info.compression_method = data[ihdr_compression];
    info.filter_method = data[ihdr_filter];
    info.interlace_method = data[ihdr_interlace];
    if (w == 0 || h == 0) return error_zero_dimension;
    // The CRC is compared only after the fields are copied, and is skipped when the decoder is set
    // to ignore CRCs.
    if (state.decoder.ignore_crc == 0 && !chunk_crc_matches(ihdr)) return error_bad_crc;
    if (info.compression_method != 0) return error_bad_compression_method;
    if (info.filter_method != 0) return error_bad_filter_method;
    if (info.interlace_method > 1) return error_bad_interlace_method;
    return check_color_validity(info.color.colortype, info.color.bitdepth);
}

}  // namespace

unsigned inspect_header(unsigned& w, unsigned& h, LodePNGState& state, const unsigned char* data, std::size_t size) {
    state.error = read_header(w, h, state, data, size);
    return state.error;
}

}  // namespace lodepng
