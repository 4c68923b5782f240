#include "core/png/lossy/palette_reduction.h"

#include <array>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "core/records/codec_result.h"
#include "core/png/lossless/compressor_choice.h"
#include "core/quantiser/palettization.h"
#include "core/pixels/pixel_buffer.h"
#include "core/png/png_modes.h"
#include "lodepng/lodepng.h"

namespace {

constexpr unsigned rgba = 4;
constexpr unsigned alpha = 3;

// Dithering strengths: full error diffusion hides the palette's steps in photographs and
// gradients; an image that is almost all flat areas (equal neighbours) gets little or none,
// since diffusion would only sprinkle noise over them. An animation gets none, so that still
// areas stay identical from frame to frame.
constexpr float dither_strength = 0.75f;
constexpr float flat_still_dither_strength = 0.25f;
constexpr float flat_animation_dither_strength = 0.0f;
constexpr std::uint64_t flat_equal_percent = 96;

float strength_for(const image_context& ctx) {
    if (ctx.equal_percent < flat_equal_percent) return dither_strength;
    return ctx.animated ? flat_animation_dither_strength : flat_still_dither_strength;
}

// A colour entry the quantiser gave alpha 0 is written as 0, 0, 0, 0: its colour is never
// seen, and one fixed value keeps PLTE stable.
[[nodiscard]] unsigned install_palette(lodepng::State& state, std::array<unsigned char, palette_buffer_bytes>& palette,
                                       unsigned entries) {
    for (unsigned k = 0; k < entries; ++k) {
        unsigned char* entry = palette.data() + rgba * k;
        if (entry[alpha] == 0) entry[0] = entry[1] = entry[2] = 0;
        if (unsigned e = lodepng::palette_append(state.info_png.color, entry[0], entry[1], entry[2], entry[alpha]))
            return e;
        if (unsigned e = lodepng::palette_append(state.info_raw, entry[0], entry[1], entry[2], entry[alpha])) return e;
    }
    return 0;
}

// The codec writes exactly the palette mode given: 8-bit indices, every line filter type 0
// (filters rarely pay on palette indices, and trying them costs time), no colour choice of its
// own and no palette reordering.
void set_palette_encode(lodepng::State& state, bool store_only) {
    state.encoder.compress.btype = store_only ? 0 : 2;
    state.encoder.auto_convert = 0;
    state.encoder.filter_strategy = 0;
    state.info_raw.colortype = lodepng::color_palette;
    state.info_raw.bitdepth = 8;
    state.info_png.color.colortype = lodepng::color_palette;
    state.info_png.color.bitdepth = 8;
}

void quantise_and_encode(std::vector<unsigned char>& out, std::span<unsigned char> pixels, bool store_only,
                         image_context& ctx) {
    lodepng::State state;
    std::vector<unsigned char> indices(ctx.pixel_count, 0);
    std::array<unsigned char, palette_buffer_bytes> palette{};
    const palettization_result quantised = palettization(pixels, indices, palette, ctx.width, ctx.height,
                                                         ctx.max_palette_colours, strength_for(ctx));
    if (quantised.status != palettization_status::ok) {
        ctx.error = result_failed;
        return;
    }
    set_palette_encode(state, store_only);
    if (unsigned e = install_palette(state, palette, quantised.palette_bytes / rgba)) {
        ctx.error = codec_result(e);
        return;
    }
    choose_compressor_lossy(state, &ctx);
    out.clear();
    ctx.error = codec_result(lodepng::encode_png(out, indices, ctx.width, ctx.height, state, {}));
}

}  // namespace

void snap_to_background(std::span<unsigned char> pixels, const image_context& ctx) {
    if (ctx.background_percent < background_snap_min_percent) return;
    if (!pixel_buffer::holds(pixels.size(), ctx.pixel_count, 1, rgba)) return;
    const unsigned char* background = ctx.background_rgb;
    for (std::size_t i = 0; i < ctx.pixel_count; ++i) {
        unsigned char* px = pixels.data() + i * rgba;
        // Channel by channel: a saturated colour whose channel sum happens to equal the
        // background's is a different colour and must keep it.
        unsigned distance = 0;
        for (unsigned c = 0; c < alpha; ++c) distance += static_cast<unsigned>(std::abs(px[c] - background[c]));
        if (distance > background_snap_distance) continue;
        for (unsigned c = 0; c < alpha; ++c) px[c] = background[c];
    }
}

void palettize_and_encode(std::vector<unsigned char>& out, std::span<unsigned char> pixels, bool store_only,
                          image_context& ctx) {
    if (ctx.pixel_count == 0 || std::uint64_t{ctx.width} * ctx.height != ctx.pixel_count ||
        !pixel_buffer::holds(pixels.size(), ctx.pixel_count, 1, rgba)) {
        ctx.error = result_failed;
        return;
    }
    snap_to_background(pixels, ctx);
    set_quantize_palette_size(&ctx);
    try {
        quantise_and_encode(out, pixels, store_only, ctx);
    } catch (const std::bad_alloc&) {
        ctx.error = result_failed;
    } catch (const std::length_error&) {
        ctx.error = result_failed;
    }
}
