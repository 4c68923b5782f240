// The encode and decode helpers every stage of the lossless optimiser uses, the taking of a
// trial into the best file, and the round trip that cleans a grey image's transparent pixels.
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "core/png/lossless/compressor_choice.h"
#include "core/png/lossless/png_lossless_rules.h"
#include "core/png/lossless/png_lossless_run.h"

namespace png_lossless {

namespace {

// Writable pixels may be recoloured by the encoder, read-only ones never: one body for both.
template <class Pixel>
unsigned encode_buffer_into(bytes& out, Pixel* pixels, const image_context& ctx, lodepng::LodePNGState& state,
                       const palette_order_settings& order) {
    // Clearing first means that on any failure below, `out` is left empty and never holds a stale
    // file.
    out.clear();
    state.encoder.colour_types_only = ctx.colour_types_only ? 1 : 0;
    unsigned char* data = nullptr;
    std::size_t size = 0;
    // The encoder allocates `data` itself, and it is released with `std::free` on every path
    // below, including when copying it into `out` throws.
    const unsigned error = lodepng::encode_buffer(&data, &size, pixels, ctx.width, ctx.height, state, order);
    try {
        // `assign` may throw `std::bad_alloc`; that case is reported as `codec_out_of_memory`
        // instead of escaping, after the buffer is freed.
        if (error == 0 && data != nullptr) out.assign(data, data + size);
    } catch (const std::bad_alloc&) {
        std::free(data);
        return codec_out_of_memory;
    }
    std::free(data);
    if (error != 0) return error;
    // An encode that reports no error but yields no bytes still counts as a failure, so callers
    // never take an empty file as a result.
    return out.empty() ? unsigned {lodepng::error_no_input} : 0u;
}

}  // namespace

unsigned encode_pixels(bytes& out, unsigned char* pixels, const image_context& ctx, lodepng::LodePNGState& state,
                       const palette_order_settings& order) {
    return encode_buffer_into(out, pixels, ctx, state, order);
}

// The read-only overload shares the same body; the template is instantiated with a const pixel
// type.
unsigned encode_into(bytes& out, const unsigned char* pixels, const image_context& ctx, lodepng::LodePNGState& state,
                     const palette_order_settings& order) {
    return encode_buffer_into(out, pixels, ctx, state, order);
}

unsigned decode_into(unsigned char* pixels, const image_context& ctx, const bytes& file,
                     lodepng::LodePNGState& state) {
    bytes decoded;
    unsigned w = 0;
    unsigned h = 0;
    const unsigned error = lodepng::decode_png(decoded, w, h, state, file);
    if (error != 0) return error;
    // The check comes before the copy, so `memcpy` never writes a size other than `ctx.pixel_count
    // * rgba` bytes into `pixels`.
    if (w != ctx.width || h != ctx.height || decoded.size() != std::size_t {ctx.pixel_count} * rgba)
        return lodepng::error_pixels_too_short;
    std::memcpy(pixels, decoded.data(), decoded.size());
    return 0;
}

// Only the listed fields are copied. The copies stop at the first failing `color_mode_copy`, whose
// error is returned, and the later modes stay as they were.
unsigned copy_state(lodepng::LodePNGState& dest, const lodepng::LodePNGState& source) {
    dest.decoder = source.decoder;
    dest.encoder = source.encoder;
    dest.info_png.compression_method = source.info_png.compression_method;
    dest.info_png.filter_method = source.info_png.filter_method;
    dest.info_png.interlace_method = source.info_png.interlace_method;
    if (const unsigned e = lodepng::color_mode_copy(dest.info_png.color, source.info_png.color)) return e;
    if (const unsigned e = lodepng::color_mode_copy(dest.info_raw, source.info_raw)) return e;
    return lodepng::color_mode_copy(dest.output_mode, source.output_mode);
}

void force_colour_type(lodepng::LodePNGState& state, unsigned colour_type) {
    // Automatic conversion is switched off so the forced colour type survives the encode. The
    // palette and the colour key are dropped along with it.
    state.encoder.auto_convert = 0;
    lodepng::palette_clear(state.info_png.color);
    state.info_png.color.colortype = colour_type;
    state.info_png.color.bitdepth = 8;
    state.info_png.color.key_defined = 0;
}

bytes palette_of(const lodepng::LodePNGState& state) {
    const lodepng::color_mode& mode = state.output_mode;
    // With no output palette the result is empty; otherwise it holds `palettesize` entries of
    // `rgba` bytes each.
    if (mode.palette == nullptr) return {};
    return bytes(mode.palette, mode.palette + mode.palettesize * rgba);
}

// Grey images with alpha: the encoder's transparent-pixel cleaning, applied to the pixels once,
// so that every later trial starts from the cleaned colours.
void lossless_run::rgba_round_trip() {
    state_.encoder.auto_convert = 0;
    state_.info_png.color.colortype = lodepng::color_rgba;
    state_.info_png.color.bitdepth = 8;
    state_.encoder.compress.btype = 0;
    bytes file;
    unsigned e = encode_main(file);
    if (e == 0) {
        // A separate reader state is used so that decoding leaves `state_` untouched.
        lodepng::State reader;
        e = decode_into(pixels_, ctx_, file, reader);
    }
    if (e != 0) error_ = e;
    // Both settings are restored whether or not the round trip failed.
    state_.encoder.auto_convert = 1;
    state_.encoder.compress.btype = 2;
}

bool lossless_run::trial_taken(unsigned error) {
    if (error != 0) {
        error_ = error;
        return false;
    }
    // A tie with the best size keeps the current file, and a file below `smallest_counted_file` is
    // never taken.
    if (trial_file_.size() < smallest_counted_file || trial_file_.size() >= ctx_.best_trial_size) return false;
    // The swap leaves the previous best in `trial_file_` instead of discarding it.
    std::swap(out_, trial_file_);
    set_best(out_.size());
    return true;
}

bool lossless_run::use_filters_of(const bytes& file) {
    bytes types;
    if (lodepng::get_filter_types(types, file, ctx_.height) != 0) return false;
    // If reading the filter types fails, `filters_` and the filter strategy stay as they were.
    filters_ = std::move(types);
    set_filter_strategy(filter_code::predefined, state_, &ctx_);
    // The encoder keeps a pointer into `filters_`, so `filters_` must not be reassigned or resized
    // while encodes still use it.
    state_.encoder.predefined_filters = filters_.data();
    state_.encoder.predefined_filters_count = filters_.size();
    return true;
}

}  // namespace png_lossless
