#include "core/jpg/jpeg_options.h"

namespace {

constexpr std::uint8_t cmyk_components = 4;
constexpr std::uint8_t grey_components = 1;
constexpr std::uint8_t colour_components = 3;
// Effort levels taken when none was given: the lossless transcode is cheap enough for Huffman
// optimisation, the lossy encoder runs at its fastest.
constexpr std::uint8_t default_lossless_level = 1;
constexpr std::uint8_t default_lossy_level = 0;

// A CMYK file that is not converted to sRGB can only be transcoded on its coefficients. Its
// colours mean nothing without its profile and its Adobe segment, which every strip level
// carries where they decide the colours ("strip all" too), so stripping never refuses it.
void settle_unconverted_cmyk(image_context* ctx) {
    ctx->mode = mode_lossless;
    ctx->grey = false;
}

// What the metadata choice leaves of the colour and rotation requests.
void settle_conversions(image_context* ctx) {
    const bool cmyk = ctx->channels == cmyk_components;
    if (ctx->strip_level == strip_none) {
        // Keeping every marker as it is rules out changing the colours or the orientation they describe.
        ctx->to_srgb = false;
        ctx->rotate = false;
        if (cmyk) settle_unconverted_cmyk(ctx);
        return;
    }
    if (ctx->to_srgb) {
        // The lossy road converts from the decoded pixels and has no rotation of its own then.
        ctx->rotate = false;
        if (cmyk && ctx->has_icc) {
            ctx->grey = false;  // re-encoded through its own profile, keeping its mode
            return;
        }
    }
    if (cmyk) settle_unconverted_cmyk(ctx);
}

// A profile is only worth keeping where it still describes what the pixels show.
void settle_profile(image_context* ctx) {
    const bool cmyk = ctx->channels == cmyk_components;
    if (!cmyk && ctx->channels == grey_components) {
        // Nothing to convert or reduce. The probe reports a profile here only when it is a grey
        // one, which decides the greys shown like any other; keeping every segment keeps any.
        ctx->to_grey = false;
        ctx->to_srgb = false;
        ctx->keep_icc = ctx->has_icc || ctx->strip_level == strip_none;
    } else if (!cmyk && ctx->channels == colour_components && ctx->grey) {
        ctx->to_srgb = false;
        ctx->has_icc = false;
        ctx->keep_icc = false;
    } else if (ctx->to_grey || !ctx->has_icc) {
        ctx->keep_icc = false;
    }
}

// Only the lossy road converts colours, and only where the rules left the conversion on.
bool converted_by_road(const image_context& ctx) { return ctx.to_srgb && ctx.mode != mode_lossless; }

}  // namespace

void resolve_jpeg_options(image_context* ctx) {
    // A file the probe could not read keeps its failure.
    if (ctx->error != result_ok) return;
    const bool srgb_asked = ctx->to_srgb;
    settle_conversions(ctx);
    // Only the lossy road resizes. A file the rules keep on the lossless road fails a resize
    // request rather than pass for resized; a preview shows its picture at the size asked.
    if (ctx->mode == mode_lossless && ctx->resize_target != 0 && !ctx->preview) {
        ctx->error = result_refused_jpeg;
        return;
    }
    // Keeping every segment keeps the profile, which a one-component file could not carry.
    if (ctx->strip_level == strip_none && ctx->has_icc && ctx->channels == colour_components) ctx->grey = false;
    settle_profile(ctx);
    // "-srgb" on colours that a viewer shows otherwise than sRGB, where the rules leave them
    // unconverted (the lossless road, "keep all", a grey file, CMYK without a profile): the file
    // fails rather than pass for converted, as a resize not done does.
    if (srgb_asked && ctx->colours_not_srgb && !converted_by_road(*ctx) && !ctx->preview) {
        ctx->error = result_refused_jpeg;
        return;
    }
    // Stripping every metadatum drops the Exif orientation as well: the picture itself must then
    // be turned to show upright (where the lossless road cannot do that exactly, it keeps the
    // orientation alone).
    if (ctx->strip_level == strip_all && ctx->exif_orientation > 1) ctx->rotate = true;
    // Below "keep all", the Exif segment is carried only for an orientation a viewer must apply.
    if (ctx->exif_orientation == 1) ctx->keep_exif = false;
    if (ctx->jpeg_level == jpeg_level_not_given) {
        ctx->jpeg_level = ctx->mode == mode_lossless ? default_lossless_level : default_lossy_level;
    }
}

image_context lossless_context(const image_context& resolved, std::uint8_t asked_level) {
    image_context lossless = resolved;
    lossless.mode = mode_lossless;
    lossless.jpeg_level = asked_level == jpeg_level_not_given ? default_lossless_level : asked_level;
    return lossless;
}
