#include "core/png_modes.h"

#include "core/compressor_choice.h"
#include "lodepng/lodepng.h"

// Until the lossless search is built, mode 1 is one encode: the codec's automatic colour
// choice with the final compressor of the effort level. The result is kept only when smaller.
std::uint8_t optimize_png_lossless(std::vector<unsigned char>& out, unsigned char* pixels, image_context* ctx) {
    out.clear();
    lodepng::State state;
    choose_compressor(false, state, ctx);
    const std::vector<unsigned char> image(pixels, pixels + std::size_t{ctx->pixel_count} * 4);
    if (lodepng::encode_png(out, image, ctx->width, ctx->height, state, {}) != 0 || out.empty()) {
        out.clear();
        ctx->error = result_failed;
        return ctx->error;
    }
    ctx->error = result_ok;
    return ctx->error;
}
