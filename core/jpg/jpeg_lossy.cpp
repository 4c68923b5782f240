#include "core/jpg/jpeg_lossy.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "core/jpg/encoder/lossy_encoder.h"
#include "core/jpg/jpeg_file.h"
#include "core/jpg/jpeg_image_statistics.h"
#include "core/jpg/jpeg_metadata.h"
#include "core/jpg/jpeg_pixel_orientation.h"
#include "core/jpg/jpeg_pixel_reader.h"
#include "core/jpg/jpeg_srgb.h"
#include "core/jpg/jpeg_trailer.h"
#include "core/jpg/jpeg_transcode.h"
#include "core/pixels/resize.h"

namespace {

constexpr std::uint8_t fastest_level = 0;
constexpr std::uint8_t first_recoding_level = 2;  // from here the result is transcoded once more
constexpr std::uint8_t grey_components = 1;
constexpr std::uint8_t rgb_channels = 3;
constexpr std::uint8_t cmyk_channels = 4;

// Chroma choice. Below this many saturated blue edges halved chroma does no visible harm...
constexpr std::uint64_t edge_risk_limit = 2;
// ...unless neighbours are this often identical (flat graphics, where chroma bleeding shows).
constexpr std::uint64_t flat_equal_percent = 69;
// A few edges on a busy picture: full chroma, paid for by a slightly lower quality.
constexpr std::uint64_t few_edges_limit = 29;
constexpr std::uint8_t few_edges_quality_cut = 3;
// Quality bounds of the encode: above 99 the tables no longer shrink and the file only grows;
// below the floors, blocks and banding show (photographs hide them better).
constexpr std::uint8_t highest_quality = 99;
constexpr std::uint8_t photo_quality_floor = 70;
constexpr std::uint8_t graphic_quality_floor = 80;

// What the decode hands to the later steps.
struct decoded_source {
    std::vector<std::uint8_t> pixels;
    std::vector<jpeg_segment> segments;
    jpeg_trailer trailer;  // what follows the image, where metadata are kept
    int components = 0;
    bool converted = false;  // the pixels were converted to sRGB
};

std::uint8_t fail(image_context* ctx) {
    ctx->error = result_failed;
    return ctx->error;
}

// Rounds x / d to the nearest integer, halves away from zero, for x >= 0.
std::uint32_t rounded_quotient(std::uint32_t x, std::uint32_t d) { return (x + d / 2) / d; }

// The whole image at the chosen scale, with the source's APPn and comment segments.
bool decode_source(const char* path, image_context* ctx, decoded_source& out) {
    std::vector<std::uint8_t> bytes;
    if (!read_whole_file(path, bytes)) return false;
    jpeg_pixel_reader reader(bytes.data(), bytes.size());
    if (!reader.read_header(true)) return false;
    // The segments are the header's: taken before the decode, which may release them.
    out.segments = reader.saved_segments();
    if (ctx->strip_level != strip_all) out.trailer = read_trailer(bytes.data(), bytes.size());
    ctx->source_subsampled = reader.source_subsampled();
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t channels = 0;
    if (!reader.decode(ctx->dct_scale, out.pixels, width, height, channels)) return false;
    ctx->width = width;
    ctx->height = height;
    ctx->pixel_count = width * height;  // within the engine's pixel limit
    ctx->channels = channels;
    out.components = reader.source_components();
    return true;
}

// The orientation goes into the decoded pixels, which are encoded anew anyway: every pixel is
// kept, where a turn of the coefficients would have to drop the partial blocks at two edges.
// The Exif segment that carried the orientation is then of no use.
void orient_source(decoded_source& source, image_context* ctx) {
    std::uint32_t width = ctx->width;
    std::uint32_t height = ctx->height;
    orient_pixels(ctx->exif_orientation, source.pixels, width, height, ctx->channels);
    ctx->width = width;
    ctx->height = height;
    ctx->exif_orientation = 1;
    ctx->keep_exif = false;
    ctx->rotate = false;
}

void convert_to_srgb_if_asked(decoded_source& source, image_context* ctx) {
    if (ctx->has_icc && ctx->to_srgb) source.converted = convert_jpeg_to_srgb(source.segments, source.pixels, *ctx);
}

// Statistics or resize, then the colours. A CMYK image to be resized is
// converted first: the resampler would take its fourth sample for alpha.
bool prepare_pixels(decoded_source& source, image_context* ctx) {
    const bool convert_first = ctx->channels == cmyk_channels && ctx->resize_target != 0;
    if (convert_first) convert_to_srgb_if_asked(source, ctx);
    if (ctx->resize_target == 0) {
        measure_jpeg_statistics(source.pixels, *ctx);
    } else {
        ctx->alpha_mode = 0;
        if (ctx->channels != rgb_channels) return false;
        if (resize_to_target(source.pixels, *ctx) != pixel_status::ok) return false;
    }
    if (!convert_first) convert_to_srgb_if_asked(source, ctx);
    // Without a usable profile a CMYK image has no RGB form to encode.
    return ctx->channels == rgb_channels;
}

// The metadata the strip level keeps. Stripping them all must still not change the colours
// shown: a profile that shows the pixels otherwise than sRGB does stays, unless they were
// converted. False when something to be kept cannot be carried.
bool carry_metadata(const decoded_source& source, const image_context& ctx, jpeg_encoder::EncoderParam& param) {
    if (ctx.strip_level != strip_all) {
        return carry_lossy_metadata(source.segments, ctx, !source.trailer.bytes.empty(), ctx.input_size, param);
    }
    std::vector<std::uint8_t> profile;
    if (ctx.has_icc && ctx.keep_icc && read_icc_profile(source.segments, profile) &&
        !profile_shows_as_srgb(profile)) {
        param.iccp.assign(profile.begin(), profile.end());
    }
    return true;
}

// Chroma mode, entropy coding and quality.
void choose_encoder_settings(const decoded_source& source, image_context* ctx, jpeg_encoder::EncoderParam& param) {
    if (ctx->edge_risk_pixels < edge_risk_limit) {
        param.yuv_mode = ctx->equal_percent > flat_equal_percent ? jpeg_encoder::yuv_444 : jpeg_encoder::yuv_420;
    } else {
        param.yuv_mode = jpeg_encoder::yuv_444;
        if (ctx->edge_risk_pixels < few_edges_limit && ctx->equal_percent < flat_equal_percent &&
            ctx->quality_not_given) {
            ctx->quality = static_cast<std::uint8_t>(std::max(0, ctx->quality - few_edges_quality_cut));
        }
    }
    if (ctx->to_grey || source.components == grey_components || ctx->grey) param.yuv_mode = jpeg_encoder::yuv_400;
    // A source that already halved its chroma has nothing finer to keep.
    if (ctx->source_subsampled) param.yuv_mode = jpeg_encoder::yuv_420;
    param.Huffman_compress = ctx->jpeg_level != fastest_level;
    param.adaptive_quantization = true;
    param.adaptive_bias = true;
    param.use_trellis = true;
    clamp_jpeg_quality(*ctx);
    param.SetQuality(static_cast<float>(ctx->quality));
}

// The encoder's output read back by the library, as any viewer would read it.
bool decodes_cleanly(const std::string& output) {
    jpeg_pixel_reader reader(reinterpret_cast<const std::uint8_t*>(output.data()), output.size());
    return reader.read_header(false) && reader.decodes_whole();
}

// The new file: the encoder's image followed by the data the source kept after its image. A
// source whose data after the image cannot go along with pointers intact stays as it is: no
// new file, except in a preview, which then shows the image alone. False for a file too large
// to be carried.
bool with_trailer(const std::string& output, const jpeg_trailer& trailer, const image_context& ctx,
                  std::vector<std::uint8_t>& file) {
    const std::span<const std::uint8_t> image(reinterpret_cast<const std::uint8_t*>(output.data()), output.size());
    if (!new_file_bytes(trailer, image, ctx.preview, file)) return true;
    return file.size() <= std::numeric_limits<std::uint32_t>::max();
}

// Progressive scans and optimised tables on the re-encode, which take its place only when
// smaller still. The pass is an improvement only: where it fails, the re-encode stands.
void recode_losslessly(std::vector<std::uint8_t>& file, image_context* ctx) {
    const std::uint8_t error = ctx->error;
    std::vector<std::uint8_t> recoded;
    (void)transcode_jpeg_bytes(file, file.size(), ctx, recoded);
    ctx->error = error;
    if (!recoded.empty()) file = std::move(recoded);
}

}  // namespace

void choose_dct_scale(image_context& ctx) {
    const std::uint32_t w = ctx.width;
    const std::uint32_t h = ctx.height;
    const std::uint32_t t = ctx.resize_target;
    auto below = [&](std::uint32_t d) { return t < rounded_quotient(h, d) || t < rounded_quotient(w, d); };
    if (below(2)) ctx.dct_scale = below(8) ? 8 : below(4) ? 4 : 2;
    if (t >= std::max(w, h) || t < min_resize_target || t > max_resize_target) {
        ctx.dct_scale = 1;
        ctx.resize_target = 0;
    }
}

void clamp_jpeg_quality(image_context& ctx) {
    if (ctx.quality >= highest_quality) {
        ctx.quality = highest_quality;
        return;
    }
    const std::uint8_t floor = ctx.photo_like ? photo_quality_floor : graphic_quality_floor;
    ctx.quality = std::max(ctx.quality, floor);
}

std::uint8_t reencode_jpeg(const char* path, image_context* ctx, reencoded_jpeg& result) {
    result = {};
    // A resize target lets the decoder skip most of the work by scaling in the DCT domain.
    if (ctx->resize_target != 0) choose_dct_scale(*ctx);
    // Colours that a viewer shows otherwise than sRGB: "-srgb" is done only by converted pixels
    // in the written file. Taken before the statistics, which call off the conversion of grey.
    const bool must_convert = ctx->to_srgb && ctx->colours_not_srgb && !ctx->preview;

    decoded_source source;
    if (!decode_source(path, ctx, source)) return fail(ctx);
    // Applying the orientation first lets the statistics and the encoder see upright pixels. A
    // picture kept behind the image (a gain map) maps onto its pixels as they are stored and goes
    // over unchanged: the pixels stay as they are too, and the kept orientation shows both upright.
    if (source.trailer.holds_image) ctx->rotate = false;
    // The other frames of a stereo pair or a panorama go over unchanged and must keep this
    // image's size: resized alone, it would no longer match them, so the file stays as it is.
    // A preview only shows this image at the size asked.
    if (ctx->resize_target != 0 && source.trailer.holds_other_frame && !ctx->preview) return fail(ctx);
    if (ctx->rotate) orient_source(source, ctx);
    if (!prepare_pixels(source, ctx)) return fail(ctx);
    if (must_convert && !source.converted) return fail(ctx);

    jpeg_encoder::EncoderParam param;
    if (!carry_metadata(source, *ctx, param)) return fail(ctx);
    choose_encoder_settings(source, ctx, param);

    std::string output;
    if (!jpeg_encoder::Encode(source.pixels.data(), static_cast<int>(ctx->width), static_cast<int>(ctx->height),
                              static_cast<int>(ctx->width * rgb_channels), param, &output) ||
        output.empty() || output.size() > std::numeric_limits<std::uint32_t>::max()) {
        return fail(ctx);
    }
    const jpeg_trailer trailer = std::move(source.trailer);
    result.pixels_changed = ctx->resize_target != 0 || source.converted;
    // A size or colours asked for and not reached are a request not done.
    result.must_be_written = ctx->resize_target != 0 || must_convert;
    source = {};
    // Nothing replaces a file, or is shown as its result, without decoding cleanly first.
    if (!decodes_cleanly(output)) return fail(ctx);
    if (!with_trailer(output, trailer, *ctx, result.file)) return fail(ctx);
    output = {};
    // Only a result that beats the source is worth the lossless pass, as only such a one is written.
    if (ctx->jpeg_level >= first_recoding_level && !result.file.empty() && result.file.size() < ctx->input_size) {
        recode_losslessly(result.file, ctx);
    }
    return ctx->error;
}
