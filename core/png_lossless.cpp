#include "core/png_modes.h"

// The lossless optimiser is not built yet: it finds nothing smaller.
std::uint8_t optimize_png_lossless(std::vector<unsigned char>& out, unsigned char* /*pixels*/, image_context* ctx) {
    out.clear();
    ctx->error = result_ok;
    return ctx->error;
}
