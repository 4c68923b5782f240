/*
 * Encodes caller pixels into a PNG file in memory. Every public overload funnels into encode_into,
 * which clears `state.error`, runs encode_road into an output_buffer and hands the buffer's
 * C-allocated block to the caller. encode_road works on a copy of `info_png`: it fingerprints the
 * input, lets the colour choice settle the file mode, validates, converts the pixels to that mode,
 * filters them, and then write_file emits the signature and chunks. The vector overloads check the
 * input length first, copy the block into the vector and free it.
 */
#include "lodepng/encoder.h"

#include <cstdlib>
#include <new>
#include <stdexcept>

#include "lodepng/checked_size.h"
#include "lodepng/chunk_writer.h"
#include "lodepng/color_choice.h"
#include "lodepng/color_convert.h"
#include "lodepng/error_numbers.h"
#include "lodepng/filter_stage.h"
#include "lodepng/image_fingerprint.h"
#include "lodepng/malloc_buffer.h"
#include "lodepng/output_buffer.h"
#include "lodepng/zlib_framing.h"

namespace lodepng {

namespace {

// Only the three method fields and the colour mode are copied; any other field of `dest` keeps
// what it held. The result is the colour copy's error number.
unsigned copy_png_info(png_info& dest, const png_info& source) {
    dest.compression_method = source.compression_method;
    dest.filter_method = source.filter_method;
    dest.interlace_method = source.interlace_method;
    return color_mode_copy(dest.color, source.color);
}

// The palette is checked only for palette files or when `use_given_palette` is set; then 0
// entries, or more than max_palette_entries, gives 68.
unsigned check_palette_size(const png_info& working, const encoder_settings& settings) {
    if (working.color.colortype != color_palette && settings.use_given_palette == 0) return error_none;
    std::size_t entries = working.color.palettesize;
    return entries == 0 || entries > max_palette_entries ? error_bad_palette_size : error_none;
}

// Checks run in a fixed order (btype, interlace, the file's colour mode, then the raw mode), and
// the first failure is the one reported.
unsigned check_settings(const LodePNGState& state, const png_info& working) {
    if (state.encoder.compress.btype > 2) return error_bad_btype;
    if (working.interlace_method > 1) return error_bad_interlace_setting;
    if (unsigned error = check_color_validity(working.color.colortype, working.color.bitdepth)) return error;
    return check_color_validity(state.info_raw.colortype, state.info_raw.bitdepth);
}

// The pixels in the file's colour mode: the input itself when the modes are equal, else a
// converted copy in `converted`.
unsigned pixels_in_file_mode(const unsigned char*& result, malloc_buffer& converted, const unsigned char* pixels,
                             unsigned w, unsigned h, const LodePNGState& state, const png_info& working) {
    // With equal modes no copy is made: `result` points at the caller's pixels and `converted`
    // stays empty.
    if (color_mode_equal(state.info_raw, working.color)) {
        result = pixels;
        return error_none;
    }
    if (!converted.allocate(raw_image_size(w, h, working.color))) return error_out_of_memory;
    if (unsigned error = convert_pixels(converted.data(), pixels, working.color, state.info_raw, w, h)) return error;
    result = converted.data();
    return error_none;
}

// Grey files never get a PLTE, even with `use_given_palette`; RGB and RGBA files get one only when
// that setting is on.
bool needs_plte(const png_info& working, const encoder_settings& settings) {
    unsigned type = working.color.colortype;
    return type == color_palette || (settings.use_given_palette != 0 && (type == color_rgb || type == color_rgba));
}

// A palette needs tRNS only when some entry is translucent; grey and RGB need it only with a
// colour key; types that carry alpha never get it.
bool needs_trns(const color_mode& mode) {
    if (mode.colortype == color_palette) return palette_has_translucency(mode);
    return (mode.colortype == color_grey || mode.colortype == color_rgb) && mode.key_defined != 0;
}

// The signature and the chunks; the filtered block is released once the stream is made.
unsigned write_file(output_buffer& out, unsigned w, unsigned h, const png_info& working,
                    const encoder_settings& settings, malloc_buffer& filtered) {
    if (unsigned error = out.append(png_signature, png_signature_size)) return error;
    if (unsigned error = add_chunk_ihdr(out, w, h, working.color, working.interlace_method)) return error;
    if (needs_plte(working, settings)) {
        if (unsigned error = add_chunk_plte(out, working.color)) return error;
    }
    if (needs_trns(working.color)) {
        if (unsigned error = add_chunk_trns(out, working.color)) return error;
    }
    // Releasing `filtered` before IDAT is appended means the filtered bytes, the stream and the
    // growing file are never all held at once.
    malloc_buffer stream;
    if (unsigned error = zlib_compress(stream, filtered.data(), filtered.size(), settings.compress)) return error;
    filtered = malloc_buffer();
    if (unsigned error = add_chunk_idat(out, stream.data(), stream.size())) return error;
    return add_chunk_iend(out);
}

// `writable` is the caller's pixel buffer when the encode may change it (the transparent-entry
// palette order recolours fully transparent pixels), else null.
unsigned encode_road(output_buffer& out, const unsigned char* input, unsigned char* writable, unsigned w, unsigned h,
                     LodePNGState& state, const palette_order_settings& order) {
    // No reader accepts an image without pixels.
    if (w == 0 || h == 0) return error_zero_dimension;
    // The working copy takes every change of this encode; the caller's fields stay as they are.
    png_info working;
    if (unsigned error = copy_png_info(working, state.info_png)) return error;
    // The fingerprint reads the caller's pixels, and its palette test the colour type asked
    // for, both as they are before any colour choice.
    line_trial_tuning tuning =
        image_tuning(input, raw_image_size(w, h, state.info_raw), w, h, working.color.colortype);
    if (unsigned error = check_palette_size(working, state.encoder)) return error;
    encode_pixels source(input, writable);
    if (unsigned error = choose_file_mode(state, working, source, w, h, order)) return error;
    if (unsigned error = check_settings(state, working)) return error;
    const unsigned char* pixels = source.data();
    // An empty input vector arrives here as null, so its 84 comes only after the colour choice and
    // the setting checks, whose errors take precedence.
    if (pixels == nullptr) return error_pixels_too_short;
    // Sub and Paeth cleaning of an RGBA image pay off only when the image is grey with alpha.
    // The flag comes from the image itself, never from what the State encoded before.
    bool grey_alpha_flag = false;
    if (unsigned error = grey_alpha_flag_for(grey_alpha_flag, state, working, pixels, w, h)) return error;

    // The inner scope frees the converted copy before write_file compresses, lowering peak memory.
    malloc_buffer filtered;
    {
        const unsigned char* file_pixels = nullptr;
        malloc_buffer converted;
        if (unsigned error = pixels_in_file_mode(file_pixels, converted, pixels, w, h, state, working)) return error;
        if (unsigned error = pre_process_scanlines(filtered, file_pixels, w, h, working, state.encoder,
                                                   grey_alpha_flag, tuning)) {
            return error;
        }
    }
    return write_file(out, w, h, working, state.encoder, filtered);
}

// The pointer and size are handed over even after a failure, so bytes written before the error
// reach the caller, who frees them.
unsigned encode_into(unsigned char** out_data, std::size_t* out_size, const unsigned char* pixels,
                     unsigned char* writable, unsigned w, unsigned h, LodePNGState& state,
                     const palette_order_settings& order) {
    *out_data = nullptr;
    *out_size = 0;
    state.error = error_none;
    output_buffer out;
    state.error = encode_road(out, pixels, writable, w, h, state, order);
    *out_size = out.size();
    *out_data = out.release();
    return state.error;
}

// A template, so that a const vector yields a const data() and picks the read-only encode_buffer,
// while a non-const one picks the writable overload.
template <typename pixel_vector>
unsigned encode_vector(std::vector<unsigned char>& out, pixel_vector& pixels, unsigned w, unsigned h,
                       LodePNGState& state, const palette_order_settings& order) {
    // Only colour types up to color_rgba are measured here. Example: a 2 x 3 8-bit RGBA image
    // needs 24 bytes, so 23 bytes return 84 without touching `state.error`.
    if (state.info_raw.colortype <= color_rgba && pixels.size() < raw_image_size(w, h, state.info_raw)) {
        return error_pixels_too_short;
    }
    unsigned char* data = nullptr;
    std::size_t size = 0;
    unsigned error = encode_buffer(&data, &size, pixels.empty() ? nullptr : pixels.data(), w, h, state, order);
    // A throw from insert becomes 83 only when the encode itself succeeded, so an earlier error
    // number is kept; the block is freed on every path.
    try {
        out.insert(out.end(), data, data + size);
    } catch (const std::bad_alloc&) {
        if (error == error_none) error = state.error = error_out_of_memory;
    } catch (const std::length_error&) {
        if (error == error_none) error = state.error = error_out_of_memory;
    }
    std::free(data);
    return error;
}

}  // namespace

// The read-only overload passes no writable buffer, so the colour choice cannot recolour the
// caller's pixels.
unsigned encode_buffer(unsigned char** out_data, std::size_t* out_size, const unsigned char* pixels, unsigned w,
                       unsigned h, LodePNGState& state, palette_order_settings order) {
    return encode_into(out_data, out_size, pixels, nullptr, w, h, state, order);
}

// The same pointer is passed as input and as writable buffer, so palette order 36 recolours the
// caller's image in place.
unsigned encode_buffer(unsigned char** out_data, std::size_t* out_size, unsigned char* pixels, unsigned w,
                       unsigned h, LodePNGState& state, palette_order_settings order) {
    return encode_into(out_data, out_size, pixels, pixels, w, h, state, order);
}

unsigned encode_png(std::vector<unsigned char>& out, const std::vector<unsigned char>& pixels, unsigned w,
                    unsigned h, LodePNGState& state, palette_order_settings order) {
    return encode_vector(out, pixels, w, h, state, order);
}

unsigned encode_png(std::vector<unsigned char>& out, std::vector<unsigned char>& pixels, unsigned w, unsigned h,
                    LodePNGState& state, palette_order_settings order) {
    return encode_vector(out, pixels, w, h, state, order);
}

}  // namespace lodepng
