/*
 * Converts grey-looking pixels under a profile to sRGB and re-decides grey on the result,
 * returning false when conversion was skipped or refused.
 */
#include "core/analysis/grey_under_profile.h"

#include "core/analysis/png_analysis.h"
#include "core/png/chunks/png_colour_space.h"

bool convert_grey_first(std::span<const unsigned char> file, std::span<unsigned char> pixels, image_context* ctx) {
    if (!ctx->grey || !ctx->to_srgb || !ctx->has_icc) return false;
    convert_icc_to_srgb(file, pixels, ctx);
    if (!ctx->to_srgb) return false;
    check_grey(pixels.data(), ctx);
    return true;
}
