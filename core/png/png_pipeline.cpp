#include "core/png/png_pipeline.h"

#include <span>
#include <vector>

#include "core/apng/apng.h"
#include "core/pixels/pixel_ops.h"
#include "core/analysis/png_analysis.h"
#include "core/png/chunks/png_icc.h"
#include "core/png/chunks/png_inspection.h"
#include "core/png/png_modes.h"
#include "core/png/png_result.h"
#include "core/pixels/resize.h"
#include "core/records/codec_result.h"
#include "lodepng/lodepng.h"

namespace {

using byte_vector = std::vector<unsigned char>;

bool any_preview(const image_context& ctx) { return ctx.preview || ctx.preview_original || ctx.preview_check; }

// An animation goes to the APNG optimiser, which writes its own result; previews and
// "-no-apng" leave it alone.
std::uint8_t route_animation(const char* path, const byte_vector& input, lodepng::State& state, image_context* ctx) {
    if (!ctx->apng_enabled || any_preview(*ctx)) return result_ok;
    byte_vector output;
    byte_vector scratch;
    // Palette animations are only rebuilt losslessly: their frames share one palette.
    if (state.info_png.color.colortype == lodepng::color_palette) ctx->mode = mode_lossless;
    if (ctx->mode == mode_lossless) {
        (void)optimize_apng(path, input, output, &state, &scratch, ctx);
    } else {
        (void)optimize_apng_frames(path, output, ctx);
    }
    return ctx->error;
}

// Statistics of the decoded pixels and the decisions they settle, in the order each step's
// inputs become known.
void analyse(byte_vector& pixels, const lodepng::State& state, image_context* ctx) {
    colour_type_from_state(colour_type_of_file, state, ctx);
    if (ctx->run_alpha_statistics) alpha_statistics(pixels.data(), ctx);
    if (ctx->target_colour_type == lodepng::color_palette && ctx->trns_length != 0) {
        count_palette_transparency(state, ctx);
    }
}

// "-srgb" on grey pixels under a profile: the greys of another colour space need not be greys
// of sRGB, nor the same greys, so the pixels are converted first and grey is decided on the
// colours as they are shown. True when they were converted; a profile Little CMS cannot use
// stays with the unconverted pixels.
bool convert_grey_first(const byte_vector& input, byte_vector& pixels, image_context* ctx) {
    if (!ctx->grey || !ctx->to_srgb || !ctx->has_icc) return false;
    convert_icc_to_srgb(input, pixels, ctx);
    if (!ctx->to_srgb) return false;
    check_grey(pixels.data(), ctx);
    return true;
}

// Transforms and the remaining analysis; false when a transform failed.
bool transform_and_settle(const byte_vector& input, byte_vector& pixels, const lodepng::State& state,
                          image_context* ctx) {
    // Alphas of 251..254 are noise nobody sees: an opaque image encodes smaller.
    if (ctx->mode == mode_automatic && ctx->near_opaque && flatten_alpha(pixels, *ctx) != pixel_status::ok) {
        return false;
    }
    check_grey(pixels.data(), ctx);
    const bool converted = convert_grey_first(input, pixels, ctx);
    choose_colour_type(pixels.data(), state, ctx);
    neighbour_statistics(pixels.data(), ctx);
    settle_alpha_mode(ctx);
    settle_context_flags(ctx);
    // Converted pixels are sRGB whatever the grey rule says: the old colour chunks go.
    if (converted) ctx->to_srgb = true;
    if (ctx->resize_target != 0 && resize_to_target(pixels, *ctx) != pixel_status::ok) return false;
    if (ctx->to_srgb && !converted) convert_icc_to_srgb(input, pixels, ctx);
    if (ctx->mode == mode_automatic) choose_png_mode(ctx);
    return true;
}

std::uint8_t encode_by_mode(byte_vector& output, byte_vector& pixels, image_context* ctx) {
    switch (ctx->mode) {
        case mode_residual_quantisation: return encode_png_reduced(output, pixels.data(), ctx);
        case mode_palette: return encode_png_quantized(output, pixels.data(), ctx);
        default: return optimize_png_lossless(output, pixels.data(), ctx);
    }
}

std::uint8_t run_pipeline(const char* path, image_context* ctx) {
    byte_vector input;
    if (lodepng::read_whole_file(input, path) != lodepng::read_status::ok) return result_failed;
    lodepng::State state;

    if (const std::uint8_t refused = inspect_png_chunks(input, state, ctx); refused != result_ok) return refused;
    if (ctx->animated) return route_animation(path, input, state, ctx);
    // The desktop program only asks whether the file can be previewed.
    if (ctx->preview_check) return result_ok;

    byte_vector pixels;
    unsigned width = 0;
    unsigned height = 0;
    if (const unsigned error = lodepng::decode_png(pixels, width, height, state, input); error != 0) {
        return codec_result(error);
    }
    ctx->width = width;
    ctx->height = height;
    // The file's own palette keys the palette-order tuning before anything changes it.
    if (state.info_png.color.colortype == lodepng::color_palette) {
        palette_fingerprint(fingerprint_source::file_palette, state, ctx);
    }

    byte_vector output;
    if (!ctx->preview_original) {
        analyse(pixels, state, ctx);
        if (!transform_and_settle(input, pixels, state, ctx)) return result_failed;
        if (const std::uint8_t error = encode_by_mode(output, pixels, ctx); error != result_ok) return error;
    }
    return save_png_result(path, input, state.info_png.color, output, pixels, ctx);
}

}  // namespace

void optimize_png(const char* path, image_context* ctx) { ctx->error = run_pipeline(path, ctx); }
