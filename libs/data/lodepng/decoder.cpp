#include "lodepng/decoder.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "lodepng/adam7.h"
#include "lodepng/byte_order.h"
#include "lodepng/checked_size.h"
#include "lodepng/chunks.h"
#include "lodepng/color_convert.h"
#include "lodepng/error_numbers.h"
#include "lodepng/inflate.h"
#include "lodepng/scanlines.h"

namespace lodepng {

namespace {

// PLTE holds at most 256 entries of 3 bytes, plus up to two ignored bytes.
constexpr std::uint32_t max_plte_length = 770;
constexpr std::size_t plte_entry_bytes = 3;
// Lengths of the colour keys in tRNS: one 16-bit grey sample, or three for RGB.
constexpr std::uint32_t grey_key_length = 2;
constexpr std::uint32_t rgb_key_length = 6;
// PLTE carries no alpha: entries are opaque until tRNS says otherwise.
constexpr unsigned char opaque_alpha = 255;

// A block from the C allocator that is freed on every way out of the decode.
struct malloc_block {
    unsigned char* data = nullptr;
    std::size_t size = 0;
    malloc_block() = default;
    malloc_block(const malloc_block&) = delete;
    malloc_block& operator=(const malloc_block&) = delete;
    ~malloc_block() { std::free(data); }
};

// The IDAT data gathered from all chunks. Grows geometrically, but never beyond what the
// input itself holds.
struct idat_buffer {
    std::vector<unsigned char> bytes;

    [[nodiscard]] unsigned append(const unsigned char* data, std::size_t size) {
        std::size_t total = bytes.size() + size;
        try {
            if (bytes.capacity() < total) {
                std::size_t grown = bytes.capacity() * 2 < total ? total : total / 2 * 3;
                bytes.reserve(grown);
            }
            bytes.insert(bytes.end(), data, data + size);
        } catch (const std::bad_alloc&) {
            return error_out_of_memory;
        }
        return error_none;
    }
};

unsigned read_plte(color_mode& color, const unsigned char* data, std::uint32_t length) {
    // The length is checked before anything changes, so a refused PLTE leaves no palette size
    // behind that the table does not back.
    if (length > max_plte_length) return error_palette_too_big;
    palette_clear(color);
    std::size_t entries = length / plte_entry_bytes;
    if (entries == 0) return error_none;
    for (std::size_t i = 0; i < entries; ++i) {
        const unsigned char* rgb = data + i * plte_entry_bytes;
        if (unsigned error = palette_append(color, rgb[0], rgb[1], rgb[2], opaque_alpha)) {
            palette_clear(color);
            return error;
        }
    }
    return error_none;
}

unsigned read_trns(color_mode& color, const unsigned char* data, std::uint32_t length) {
    switch (color.colortype) {
        case color_palette:
            if (length > color.palettesize) return error_palette_too_big;
            for (std::size_t i = 0; i < length; ++i) color.palette[i * palette_entry_bytes + 3] = data[i];
            return error_none;
        case color_grey:
            if (length == grey_key_length) {
                color.key_defined = 1;
                color.key_r = color.key_g = color.key_b = read_be16(data);
            }
            return error_none;
        case color_rgb:
            if (length == rgb_key_length) {
                color.key_defined = 1;
                color.key_r = read_be16(data);
                color.key_g = read_be16(data + 2);
                color.key_b = read_be16(data + 4);
            }
            return error_none;
        default:
            return error_trns_with_alpha;
    }
}

// Walks the chunks behind IHDR up to IEND, gathering IDAT and reading PLTE and tRNS. Every
// chunk is tested against the bytes that remain before any of it is read.
unsigned walk_chunks(idat_buffer& idat, LodePNGState& state, const unsigned char* in, std::size_t insize) {
    color_mode& color = state.info_png.color;
    // Once an unknown ancillary chunk was skipped, no later CRC is checked.
    bool skipped_chunk = false;
    std::size_t pos = png_header_bytes;  // the walk starts behind signature and IHDR
    for (;;) {
        if (insize - pos < chunk_overhead) return error_missing_iend;
        const unsigned char* chunk = in + pos;
        std::uint32_t length = chunk_length(chunk);
        if (length > max_chunk_length) return error_chunk_length_too_big;
        if (length > insize - pos - chunk_overhead) return error_chunk_past_end;
        const unsigned char* data = chunk_data(chunk);
        bool end = false;
        if (chunk_type_equals(chunk, "IDAT")) {
            if (unsigned error = idat.append(data, length)) return error;
        } else if (chunk_type_equals(chunk, "IEND")) {
            end = true;
        } else if (chunk_type_equals(chunk, "PLTE")) {
            if (unsigned error = read_plte(color, data, length)) return error;
        } else if (chunk_type_equals(chunk, "tRNS")) {
            if (unsigned error = read_trns(color, data, length)) return error;
        } else if (!chunk_ancillary(chunk)) {
            return error_unknown_critical_chunk;
        } else {
            skipped_chunk = true;
        }
        if (state.decoder.ignore_crc == 0 && !skipped_chunk && !chunk_crc_matches(chunk)) return error_bad_crc;
        if (end) return error_none;
        pos += chunk_overhead + length;
    }
}

// Header, chunks, inflate, scanlines. `pixels` receives the raw image in the
// file's colour mode.
unsigned decode_core(std::vector<unsigned char>& pixels, unsigned& w, unsigned& h, LodePNGState& state,
                     const unsigned char* in, std::size_t insize) {
    if (unsigned error = inspect_header(w, h, state, in, insize)) return error;
    set_inflate_size_hints(w, h);
    std::uint32_t pixel_count = 0;
    if (__builtin_mul_overflow(w, h, &pixel_count) || pixel_count > max_decoded_pixels) return error_image_too_big;

    idat_buffer idat;
    if (unsigned error = walk_chunks(idat, state, in, insize)) return error;
    const png_info& info = state.info_png;
    // Without PLTE every index would decode as black, and an encode could write that back.
    if (info.color.colortype == color_palette && info.color.palettesize == 0) return error_missing_palette;

    unsigned bpp = bits_per_pixel(info.color);
    std::size_t expected = filtered_image_size(w, h, bpp, info.interlace_method != 0);
    malloc_block scanlines;
    if (unsigned error = inflate_zlib_stream(&scanlines.data, &scanlines.size, idat.bytes.data(), idat.bytes.size(),
                                             state.decoder.decompress, expected)) {
        return error;
    }
    if (scanlines.size != expected) return error_inflated_size_mismatch;
    idat.bytes = std::vector<unsigned char>();

    std::size_t raw_size = raw_image_size(w, h, info.color);
    try {
        pixels.assign(raw_size, 0);
    } catch (const std::bad_alloc&) {
        return error_out_of_memory;
    }
    return post_process_scanlines(pixels.data(), scanlines.data, w, h, info);
}

// A colour mode the decoder can deliver: any valid RGB or RGBA mode, or any valid 8-bit mode.
bool raw_mode_supported(const color_mode& mode) {
    if (check_color_validity(mode.colortype, mode.bitdepth) != error_none) return false;
    return mode.colortype == color_rgb || mode.colortype == color_rgba || mode.bitdepth == 8;
}

// The last step: hand the pixels over as stored or converted into `info_raw`, appended to `out`.
unsigned deliver_pixels(std::vector<unsigned char>& out, std::vector<unsigned char>& pixels, unsigned w, unsigned h,
                        LodePNGState& state) {
    const color_mode& file_mode = state.info_png.color;
    bool as_stored = state.decoder.color_convert == 0 || color_mode_equal(state.info_raw, file_mode);
    if (state.decoder.color_convert == 0) {
        if (unsigned error = color_mode_copy(state.info_raw, file_mode)) return error;
    } else if (!as_stored && !raw_mode_supported(state.info_raw)) {
        return error_unsupported_raw_mode;
    }
    std::size_t old_size = out.size();
    try {
        if (as_stored) {
            if (out.empty()) {
                out.swap(pixels);
            } else {
                out.insert(out.end(), pixels.begin(), pixels.end());
            }
            return error_none;
        }
        out.resize(saturating_add(old_size, raw_image_size(w, h, state.info_raw)));
    } catch (const std::bad_alloc&) {
        return error_out_of_memory;
    } catch (const std::length_error&) {
        return error_out_of_memory;
    }
    unsigned error = convert_pixels(out.data() + old_size, pixels.data(), state.info_raw, file_mode, w, h);
    if (error != error_none) out.resize(old_size);
    return error;
}

}  // namespace

unsigned decode_png(std::vector<unsigned char>& out, unsigned& w, unsigned& h, LodePNGState& state,
                    const unsigned char* in, std::size_t insize) {
    std::vector<unsigned char> pixels;
    state.error = decode_core(pixels, w, h, state, in, insize);
    if (state.error == error_none) state.error = deliver_pixels(out, pixels, w, h, state);
    return state.error;
}

unsigned decode_png(std::vector<unsigned char>& out, unsigned& w, unsigned& h, LodePNGState& state,
                    const std::vector<unsigned char>& in) {
    return decode_png(out, w, h, state, in.data(), in.size());
}

}  // namespace lodepng
