#include "core/apng/apng.h"

// The frame path of the automatic and lossy modes is not built yet: every animation is left as
// it is.
std::uint8_t optimize_apng_frames(const char* /*path*/, std::vector<unsigned char>& output, image_context* ctx) {
    output.clear();
    ctx->error = result_ok;
    return ctx->error;
}
