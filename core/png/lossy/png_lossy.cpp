// The entries of the two lossy PNG modes and the rule that sizes the palette of mode 3.
// Both change the pipeline's pixels so that they end as the picture the file holds: the
// preview picture is made from them.
#include <cmath>
#include <cstdlib>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>

#include "core/records/codec_result.h"
#include "core/png/lossless/compressor_choice.h"
#include "core/png/lossy/palette_reduction.h"
#include "core/pixels/pixel_buffer.h"
#include "core/png/png_modes.h"
#include "core/png/lossy/residual_quantisation.h"
#include "lodepng/filter_stage.h"
#include "lodepng/lodepng.h"

namespace {

constexpr unsigned rgba = 4;

// The pipeline's RGBA buffer for the image the context describes; nothing when its size does
// not fit in memory.
std::optional<std::span<unsigned char>> image_pixels(unsigned char* pixels, const image_context& ctx) {
    if (pixels == nullptr || std::uint64_t{ctx.width} * ctx.height != ctx.pixel_count) return std::nullopt;
    std::optional<std::size_t> bytes = pixel_buffer::element_count(ctx.pixel_count, rgba, 1);
    if (!bytes) return std::nullopt;
    return std::span<unsigned char>(pixels, *bytes);
}

// Mode 2 encodes the quantised pixels with the entropy filter strategy, whose per-line choice
// finds the Average-filtered lines cheap; transparent pixels are not recoloured by the encoder
// when alpha is dropped or when they carry the colour key.
unsigned encode_quantised_residuals(std::vector<unsigned char>& out, std::span<const unsigned char> pixels,
                                    image_context& ctx) {
    lodepng::State state;
    if (ctx.alpha_mode == 0 || ctx.single_alpha_value) state.encoder.clean_transparent = 0;
    state.encoder.filter_strategy = lodepng::strategy_entropy_passes;
    state.encoder.colour_types_only = ctx.colour_types_only ? 1 : 0;
    choose_compressor_lossy(state, &ctx);
    out.clear();
    unsigned char* data = nullptr;
    std::size_t size = 0;
    unsigned error = lodepng::encode_buffer(&data, &size, pixels.data(), ctx.width, ctx.height, state, {});
    try {
        if (error == 0) out.assign(data, data + size);
    } catch (const std::bad_alloc&) {
        error = lodepng::error_out_of_memory;
    }
    std::free(data);
    return error;
}

// Replaces the pixels by the picture `file` decodes to, so that what is shown is what was
// written, palette steps and dithering included.
unsigned show_written_picture(std::span<unsigned char> pixels, const std::vector<unsigned char>& file,
                              const image_context& ctx) {
    lodepng::State state;
    std::vector<unsigned char> decoded;
    unsigned w = 0;
    unsigned h = 0;
    if (unsigned e = lodepng::decode_png(decoded, w, h, state, file)) return e;
    if (w != ctx.width || h != ctx.height || decoded.size() != pixels.size()) return lodepng::error_pixels_too_short;
    std::copy(decoded.begin(), decoded.end(), pixels.begin());
    return 0;
}

// Palette sizes of mode 3 when the image was resized: a little more than its colour count
// (resampling mixes colours), at least 48, and more for a higher quality when the image has few
// colours. Indexed by nothing: the rows are tried in order, the first whose lowest quality the
// quality reaches gives the size.
struct small_palette_row {
    unsigned min_quality;
    std::uint16_t entries;
};
constexpr small_palette_row small_palette_sizes[] = {
    {95, 256}, {90, 208}, {85, 168}, {80, 128}, {75, 88}, {0, 48},
};
constexpr double colour_count_margin = 1.6;
constexpr std::uint16_t min_resized_palette = 48;
constexpr std::uint16_t max_palette = 256;
constexpr unsigned full_palette_quality = 95;

std::uint16_t margin_entries(std::uint32_t colour_count) {
    // Rounded in double precision, halves away from zero, then truncated through single
    // precision; counts beyond 16 bits saturate (they ask for the full palette either way).
    const double n = std::round(colour_count * colour_count_margin);
    const auto single = static_cast<float>(n);
    return single >= 65535.0f ? std::uint16_t{65535} : static_cast<std::uint16_t>(single);
}

}  // namespace

void set_quantize_palette_size(image_context* ctx) {
    if (ctx->mode != mode_palette || ctx->resize_target == 0) return;
    const std::uint16_t n = margin_entries(ctx->colour_count);
    if (n > max_palette || (ctx->quality >= full_palette_quality && n >= min_resized_palette)) {
        ctx->max_palette_colours = max_palette;
    } else if (n >= min_resized_palette) {
        ctx->max_palette_colours = n;
    } else {
        for (const small_palette_row& row : small_palette_sizes) {
            if (ctx->quality >= row.min_quality) {
                ctx->max_palette_colours = row.entries;
                break;
            }
        }
    }
}

std::uint8_t encode_png_reduced(std::vector<unsigned char>& out, unsigned char* pixels, image_context* ctx) {
    const std::optional<std::span<unsigned char>> image = image_pixels(pixels, *ctx);
    if (!image) return ctx->error = result_failed;
    if (quantize_residuals(*image, *ctx) != pixel_status::ok) return ctx->error = result_failed;
    try {
        ctx->error = codec_result(encode_quantised_residuals(out, *image, *ctx));
    } catch (const std::bad_alloc&) {
        ctx->error = result_failed;
    }
    return ctx->error;
}

std::uint8_t encode_png_quantized(std::vector<unsigned char>& out, unsigned char* pixels, image_context* ctx) {
    const std::optional<std::span<unsigned char>> image = image_pixels(pixels, *ctx);
    if (!image) return ctx->error = result_failed;
    palettize_and_encode(out, *image, false, *ctx);
    if (ctx->error != result_ok) return ctx->error;
    try {
        ctx->error = codec_result(show_written_picture(*image, out, *ctx));
    } catch (const std::bad_alloc&) {
        ctx->error = result_failed;
    } catch (const std::length_error&) {
        ctx->error = result_failed;
    }
    return ctx->error;
}
