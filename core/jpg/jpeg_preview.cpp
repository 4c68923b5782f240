/*
 * Decodes a JPEG file to RGB and writes it to the exchange folder's view file as a PNG. The decode
 * may run at a reduced DCT scale chosen from the resize target; the pixels are then resized,
 * widened to opaque RGBA and encoded with stored deflate blocks. decode_rgb takes the saved header
 * segments before decoding, and turns four-component output into RGB through the profile or by
 * plain inversion. preview_jpeg writes nothing when the exchange path, the decode or the resize
 * fails; otherwise it always writes the view file.
 */
#include "core/jpg/jpeg_preview.h"

#include <string>
#include <vector>

#include "core/jpg/jpeg_file.h"
#include "core/jpg/jpeg_lossy.h"
#include "core/jpg/jpeg_pixel_reader.h"
#include "core/jpg/jpeg_srgb.h"
#include "core/pixels/resize.h"
#include "core/records/codec_result.h"
#include "lodepng/encoder.h"
#include "lodepng/file_io.h"
#include "lodepng/state.h"
#include "platform/platform.h"

namespace {

constexpr std::uint8_t rgb_channels = 3;
constexpr std::uint8_t cmyk_channels = 4;
constexpr std::size_t rgba_channels = 4;
constexpr unsigned char opaque = 255;
constexpr unsigned png_rgba = 6;
constexpr unsigned stored_blocks = 0;
constexpr unsigned sample_max = 255;

std::uint8_t fail(image_context* ctx) {
    ctx->error = result_failed;
    return ctx->error;
}

// Without a usable profile the stored (inverted) samples are turned into RGB directly: each
// colour is its ink's complement darkened by the black ink.
void invert_cmyk(std::vector<std::uint8_t>& pixels, std::uint32_t pixel_count) {
    for (std::size_t i = 0; i < pixel_count; ++i) {
        const std::uint8_t* in = pixels.data() + i * cmyk_channels;
        std::uint8_t* out = pixels.data() + i * rgb_channels;
        // The four samples go into locals before any write, because the RGB output overlaps this
        // pixel's input: pixel 1 writes bytes 3..5 while reading 4..7. Later pixels' input lies
        // beyond every byte written so far.
        unsigned k = in[3];
        std::uint8_t c = in[0];
        std::uint8_t m = in[1];
        std::uint8_t y = in[2];
        // Rounded to nearest: c = 200 and k = 128 give (25600 + 127) / 255 = 100.
        out[0] = static_cast<std::uint8_t>((c * k + sample_max / 2) / sample_max);
        out[1] = static_cast<std::uint8_t>((m * k + sample_max / 2) / sample_max);
        out[2] = static_cast<std::uint8_t>((y * k + sample_max / 2) / sample_max);
    }
}

// Decodes `path` at the scale the resize target allows into RGB pixels.
bool decode_rgb(const char* path, image_context* ctx, std::vector<std::uint8_t>& pixels) {
    std::vector<std::uint8_t> bytes;
    if (!read_whole_file(path, bytes)) return false;
    jpeg_pixel_reader reader(bytes.data(), bytes.size());
    if (!reader.read_header(true)) return false;
    ctx->width = reader.header_width();
    ctx->height = reader.header_height();
    // Reset so that without a resize target the decode runs at full size.
    ctx->dct_scale = 1;
    if (ctx->resize_target != 0) choose_dct_scale(*ctx);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t channels = 0;
    // The segments are the header's: taken before the decode, which may release them.
    const std::vector<jpeg_segment> segments = reader.saved_segments();
    if (!reader.decode(ctx->dct_scale, pixels, width, height, channels)) return false;
    ctx->width = width;
    ctx->height = height;
    ctx->pixel_count = width * height;
    ctx->channels = channels;
    if (channels == cmyk_channels) {
        // Whatever the conversion does to keep_icc is undone afterwards, so the preview leaves
        // that setting as it found it.
        const bool keep_icc = ctx->keep_icc;
        if (!convert_jpeg_to_srgb(segments, pixels, *ctx)) invert_cmyk(pixels, ctx->pixel_count);
        ctx->keep_icc = keep_icc;
        ctx->channels = rgb_channels;
    }
    // Any decode not ending in three channels fails the preview.
    return ctx->channels == rgb_channels;
}

std::vector<unsigned char> to_rgba(const std::vector<std::uint8_t>& rgb, std::uint32_t pixel_count) {
    std::vector<unsigned char> rgba(std::size_t {pixel_count} * rgba_channels);
    for (std::size_t i = 0; i < pixel_count; ++i) {
        rgba[i * 4] = rgb[i * 3];
        rgba[i * 4 + 1] = rgb[i * 3 + 1];
        rgba[i * 4 + 2] = rgb[i * 3 + 2];
        rgba[i * 4 + 3] = opaque;
    }
    return rgba;
}

}  // namespace

std::uint8_t preview_jpeg(const char* path, image_context* ctx) {
    std::string view = platform::exchange_path(jpeg_preview_view_name);
    if (view.empty()) return fail(ctx);
    std::vector<std::uint8_t> pixels;
    if (!decode_rgb(path, ctx, pixels)) return fail(ctx);
    if (resize_to_target(pixels, *ctx) != pixel_status::ok) return fail(ctx);
    std::vector<unsigned char> rgba = to_rgba(pixels, ctx->pixel_count);
    // Frees the RGB buffer before the PNG is built.
    pixels = {};

    lodepng::State state;
    state.encoder.compress.btype = stored_blocks;
    state.encoder.auto_convert = 0;
    state.info_png.color.colortype = png_rgba;
    state.info_png.color.bitdepth = 8;
    std::vector<unsigned char> png;
    unsigned status = lodepng::encode_png(png, rgba, ctx->width, ctx->height, state, lodepng::palette_order_settings {});
    ctx->error = codec_result(status);
    // A failed encode still leaves a view file, empty, which the desktop program takes as none.
    if (status != 0) png.clear();
    // A write failure replaces only a zero result, so an encoder error number survives.
    if (lodepng::write_whole_file(png, view) != platform::write_status::ok && ctx->error == result_ok) {
        ctx->error = result_failed;
    }
    return ctx->error;
}
