#include "core/png_modes.h"

// The lossy modes are not built yet: they find nothing smaller.
std::uint8_t encode_png_reduced(std::vector<unsigned char>& out, unsigned char* /*pixels*/, image_context* ctx) {
    out.clear();
    ctx->error = result_ok;
    return ctx->error;
}

std::uint8_t encode_png_quantized(std::vector<unsigned char>& out, unsigned char* /*pixels*/, image_context* ctx) {
    out.clear();
    ctx->error = result_ok;
    return ctx->error;
}

void set_quantize_palette_size(image_context* /*ctx*/) {}
