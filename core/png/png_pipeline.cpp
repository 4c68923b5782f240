#include "core/png/png_pipeline.h"

#include <optional>
#include <span>
#include <vector>

#include "core/apng/apng.h"
#include "core/pixels/pixel_ops.h"
#include "core/analysis/grey_under_profile.h"
#include "core/analysis/png_analysis.h"
#include "core/png/chunks/png_colour_key.h"
#include "core/png/chunks/png_colour_space.h"
#include "core/png/chunks/png_icc.h"
#include "core/png/chunks/png_inspection.h"
#include "core/png/exact_or_lossy.h"
#include "core/png/png_result.h"
#include "core/png/png_still_decode.h"
#include "core/png/png_strip_fallback.h"
#include "core/pixels/resize.h"
#include "core/records/memory_budget.h"
#include "core/records/default_flags.h"
#include "lodepng/lodepng.h"

namespace {

using byte_vector = std::vector<unsigned char>;

bool any_preview(const image_context& ctx) { return ctx.preview || ctx.preview_original || ctx.preview_check; }

// "Strip all" is a promise about the file, not about the road's result: where the road that ran
// left the file as it was (its result not smaller), the input's own image chunks go over without
// the stripped ones, or the file fails. `input` is the file's bytes, read again when the road let
// them go. Previews never change the input.
std::uint8_t strip_what_the_road_left(const char* path, byte_vector& input, image_context* ctx) {
    const bool replaced = ctx->output_size < ctx->input_size;
    if (ctx->strip_level != strip_all || any_preview(*ctx) || ctx->error != result_ok || replaced) return ctx->error;
    if (input.empty() && lodepng::read_whole_file(input, path) != lodepng::read_status::ok) {
        ctx->error = result_failed;
        return ctx->error;
    }
    return strip_png_source(path, input, ctx);
}

// An animation goes to the APNG optimiser, which writes its own result; previews and
// "-no-apng" leave it alone.
std::uint8_t route_animation(const char* path, byte_vector& input, lodepng::State& state, image_context* ctx) {
    if (!ctx->apng_enabled || any_preview(*ctx)) return result_ok;
    // Palette animations are rebuilt losslessly (their frames share one palette), unless they
    // must be resized: the frame path resizes every frame as a still and reduces the colours
    // again; the lossless route cannot resize.
    if (state.info_png.color.colortype == lodepng::color_palette && !animation_resize_asked(*ctx)) {
        ctx->mode = mode_lossless;
    }
    if (ctx->mode == mode_lossless) {
        byte_vector output;
        byte_vector scratch;
        (void)optimize_apng(path, input, output, &state, &scratch, ctx);
    } else {
        // The frame path's file against the exact ones: the lossless route's, and under "-strip"
        // the copy left below where nothing is written. The bytes are released before the frame
        // path reads the file itself: one copy of them at a time is what the file's share of the
        // memory budget counts.
        const std::optional<std::size_t> stripped = strip_fallback_size(input, *ctx);
        (void)optimize_apng_frames(path, input, stripped, ctx);
    }
    return strip_what_the_road_left(path, input, ctx);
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

// "-resize=": an image already within the target keeps its size and its road (the target is
// cleared). One the rule would shrink but cannot (a side that rounds to no pixel) is a request
// not done, and fails like one whose resized file is not smaller; a preview still shows it.
bool resize_as_asked(byte_vector& pixels, image_context* ctx) {
    const std::uint32_t width = ctx->width;
    const std::uint32_t height = ctx->height;
    if (resize_to_target(pixels, *ctx) != pixel_status::ok) return false;
    return ctx->resize_target == 0 || ctx->width != width || ctx->height != height || ctx->preview;
}

// The analysis steps that settle the colour type, the image kind and the alpha handling.
void settle_statistics(const byte_vector& pixels, const lodepng::State& state, image_context* ctx) {
    choose_colour_type(pixels.data(), state, ctx);
    neighbour_statistics(pixels.data(), ctx);
    settle_alpha_mode(ctx);
    settle_context_flags(ctx);
}

// What lossless mode settles from its own colour count, which takes faint colours too where
// the lossy modes count only those that show: the count, the colour type aimed for and the
// image kinds that follow from it. Everything else the analysis finds is the same in every
// mode.
struct lossless_colours {
    std::uint32_t colour_count;
    std::uint8_t target_colour_type;
    bool few_colours;
    bool photo_like;
};

// `before` is the context as it stood before the automatic run's statistics, `automatic` as
// they left it. Only where the two counts differ is anything measured again.
lossless_colours settle_lossless_colours(const byte_vector& pixels, const lodepng::State& state,
                                         const image_context& before, const image_context& automatic) {
    image_context view = before;
    view.mode = mode_lossless;
    choose_colour_type(pixels.data(), state, &view);
    if (view.colour_count == automatic.colour_count) {
        return {automatic.colour_count, automatic.target_colour_type, automatic.few_colours, automatic.photo_like};
    }
    neighbour_statistics(pixels.data(), &view);
    return {view.colour_count, view.target_colour_type, view.few_colours, view.photo_like};
}

// "-nostrip" keeps every chunk, the colour profile with them, and a grey file cannot carry an
// RGB profile: grey pixels of a colour file under one keep a colour type that can, as a JPEG
// keeps its three components. (Below "-nostrip" a profile that shows greys as sRGB does goes
// instead, and any other leaves the file as it is.) Decided before the statistics, which
// choose the colour type from `grey`; converted pixels ("-srgb") drop the profile anyway.
void keep_colour_type_for_profile(const byte_vector& input, const lodepng::State& state, image_context* ctx) {
    if (ctx->strip_level != strip_none || !ctx->grey || ctx->to_srgb) return;
    const unsigned own_type = state.info_png.color.colortype;
    if (own_type == lodepng::color_grey || own_type == lodepng::color_grey_alpha) return;
    const auto profile = read_icc_profile(input);
    if (!profile || profile_colour_space(*profile) != icc_colour_space::rgb) return;
    ctx->grey = false;
    ctx->colour_types_only = true;
}

// Transforms and the remaining analysis; false when a transform failed. `exact` ends as the
// context of the exact encoding of the pixels as transformed: the one "-l" settles for them.
bool transform_and_settle(const byte_vector& input, byte_vector& pixels, const lodepng::State& state,
                          image_context* ctx, image_context& exact) {
    // Alphas of 251..254 are noise nobody sees: an opaque image encodes smaller.
    if (ctx->mode == mode_automatic && ctx->near_opaque && flatten_alpha(pixels, *ctx) != pixel_status::ok) {
        return false;
    }
    check_grey(pixels.data(), ctx);
    keep_colour_type_for_profile(input, state, ctx);
    const bool converted = convert_grey_first(input, pixels, ctx);
    const image_context before_statistics = *ctx;
    settle_statistics(pixels, state, ctx);
    std::optional<lossless_colours> colours;
    if (ctx->mode == mode_automatic) colours = settle_lossless_colours(pixels, state, before_statistics, *ctx);
    // Converted pixels are sRGB whatever the grey rule says: the old colour chunks go.
    if (converted) ctx->to_srgb = true;
    if (ctx->resize_target != 0 && !resize_as_asked(pixels, ctx)) return false;
    if (ctx->to_srgb && !converted) convert_icc_to_srgb(input, pixels, ctx);
    // "-srgb" on colours no conversion takes to sRGB is a request not done, failed like a resize
    // not done; a preview still shows the file.
    if (ctx->colours_not_srgb && !ctx->preview) return false;
    exact = *ctx;
    exact.mode = mode_lossless;
    if (colours) {
        exact.colour_count = colours->colour_count;
        exact.target_colour_type = colours->target_colour_type;
        exact.few_colours = colours->few_colours;
        exact.photo_like = colours->photo_like;
    }
    if (ctx->mode == mode_automatic) choose_png_mode(ctx);
    return true;
}

// What a still file may hold at its peak, from its header alone: the RGBA pixels and their
// working copies, and the trial encoders' filtered rows, which grow with the file's own row
// bytes. Measured peaks of the PNG effort levels and modes (grey, palette, RGB and RGBA files of
// 4 to 268 million pixels) stay below this; it is generous for large RGBA images, which then
// run alone (see memory_budget).
constexpr std::uint64_t still_png_fixed_need = 96ull << 20;  // codec states, compressor tables
constexpr std::uint64_t still_png_need_per_pixel = 8;        // RGBA pixels and one copy
constexpr std::uint64_t still_png_need_per_row_byte = 16;    // trial rows, filters, output
constexpr std::uint64_t rgba_bytes = 4;

std::uint64_t still_png_need(const lodepng::State& state, const image_context& ctx) {
    const std::uint64_t pixels = std::uint64_t{ctx.width} * ctx.height;
    const std::uint64_t row_bytes = (std::uint64_t{ctx.width} * lodepng::bits_per_pixel(state.info_png.color) + 7) / 8;
    const std::uint64_t raw_bytes = std::uint64_t{ctx.height} * (row_bytes + 1);
    return still_png_fixed_need + pixels * still_png_need_per_pixel + raw_bytes * still_png_need_per_row_byte;
}

std::uint8_t run_pipeline(const char* path, image_context* ctx) {
    byte_vector input;
    if (lodepng::read_whole_file(input, path) != lodepng::read_status::ok) return result_failed;
    lodepng::State state;

    if (const std::uint8_t refused = inspect_png_chunks(input, state, ctx); refused != result_ok) return refused;
    if (ctx->animated) return route_animation(path, input, state, ctx);
    // The desktop program only asks whether the file can be previewed.
    if (ctx->preview_check) return result_ok;

    // The file waits for its share of the run's memory before it allocates its pixels; one
    // whose decoded pixels alone exceed the budget fails here rather than the whole process.
    const memory_budget::reservation memory =
        pixel_memory_budget().reserve(still_png_need(state, *ctx), std::uint64_t{ctx->width} * ctx->height * rgba_bytes);
    if (!memory) return result_failed;

    byte_vector pixels;
    unsigned width = 0;
    unsigned height = 0;
    // A palette index past the palette fails the file: no new file shows it as every viewer did.
    if (const std::uint8_t error = decode_still_png(pixels, width, height, state, input); error != result_ok) {
        return error;
    }
    ctx->width = width;
    ctx->height = height;
    // The file's own palette keys the palette-order tuning before anything changes it.
    if (state.info_png.color.colortype == lodepng::color_palette) {
        palette_fingerprint(fingerprint_source::file_palette, state, ctx);
    }

    byte_vector output;
    // A colour key viewers read apart leaves the file as it is, as on the animation routes.
    if (!ctx->preview_original && !holds_key_beyond_depth(input)) {
        analyse(pixels, state, ctx);
        image_context exact {};
        if (!transform_and_settle(input, pixels, state, ctx, exact)) return result_failed;
        if (const std::uint8_t error = encode_exact_or_lossy(output, pixels, input, state.info_png.color, ctx, exact); error != result_ok) {
            return error;
        }
    }
    ctx->error = save_png_result(path, input, state.info_png.color, output, pixels, ctx);
    return strip_what_the_road_left(path, input, ctx);
}

}  // namespace

void optimize_png(const char* path, image_context* ctx) { ctx->error = run_pipeline(path, ctx); }
