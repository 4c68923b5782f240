#include "core/png/chunks/png_inspection.h"

#include <algorithm>
#include <limits>

#include "core/png/chunks/png_chunk_walk.h"
#include "core/png/chunks/png_colour_space.h"
#include "core/records/codec_result.h"

namespace {

// Offset of the blend operation within fcTL's data (sequence number, width, height, x, y,
// delay numerator and denominator, dispose operation come first).
constexpr std::uint32_t fctl_blend_offset = 25;
constexpr unsigned char blend_over = 1;
// IHDR, the run of IDAT chunks and IEND: a file with fewer has no image to decode.
constexpr std::uint8_t min_core_chunks = 3;

template <typename Count>
void count_up(Count& count) {
    if (count < std::numeric_limits<Count>::max()) ++count;
}

template <typename Count>
Count saturated(std::uint32_t value) {
    return static_cast<Count>(std::min<std::uint32_t>(value, std::numeric_limits<Count>::max()));
}

// What the walk learns beyond the context fields.
struct walk_flags {
    bool actl = false;
    bool fctl = false;
    bool fdat = false;
    bool idat_after_fctl = false;
    bool broken_type = false;
    bool idat_seen = false;
    bool profile = false;
};

void note_chunk(const png_chunk& chunk, walk_flags& flags, const colour_chunks_read& colours, image_context* ctx) {
    // A repeated or misplaced colour chunk describes nothing a decoder shows.
    if (!colours.used(chunk)) return;
    if (chunk.is("IHDR") || chunk.is("IEND")) {
        count_up(ctx->core_chunk_count);
    } else if (chunk.is("IDAT")) {
        // The default image is the animation's first frame when an fcTL comes before its
        // data. Other chunks (text, private ones) may stand between the two: asking for the
        // fcTL right in front refused valid animations.
        if (!flags.idat_seen) {
            count_up(ctx->core_chunk_count);
            if (flags.fctl) flags.idat_after_fctl = true;
        }
        flags.idat_seen = true;
    } else if (chunk.is("acTL")) {
        ctx->animated = true;
        flags.actl = true;
    } else if (chunk.is("fcTL")) {
        count_up(ctx->frame_count);
        ctx->animated = true;
        flags.fctl = true;
        if (chunk.length > fctl_blend_offset && chunk.data()[fctl_blend_offset] == blend_over) {
            count_up(ctx->blend_over_count);
        }
    } else if (chunk.is("fdAT")) {
        ctx->animated = true;
        flags.fdat = true;
    } else if (chunk.is("iCCP") || chunk.is("cICP") || chunk.is("gAMA") || chunk.is("cHRM")) {
        // A profile, code points, gamma or chromaticities: a colour space "-srgb" converts from.
        ctx->has_icc = true;
        if (chunk.is("iCCP")) flags.profile = true;
    } else if (chunk.is("PLTE")) {
        ctx->plte_length = saturated<std::uint16_t>(chunk.length);
    } else if (chunk.is("tRNS")) {
        ctx->trns_length = saturated<std::uint16_t>(chunk.length);
    }
}

}  // namespace

void colour_type_from_state(unsigned which, const lodepng::State& state, image_context* ctx) {
    const unsigned type = which == colour_type_of_file ? state.info_png.color.colortype
                                                            : state.output_mode.colortype;
    const bool kept = type == lodepng::color_grey || type == lodepng::color_rgb ||
                      type == lodepng::color_palette || type == lodepng::color_grey_alpha;
    ctx->target_colour_type = static_cast<std::uint8_t>(kept ? type : lodepng::color_rgba);
}

std::uint8_t inspect_png_chunks(std::span<const unsigned char> input, lodepng::State& state, image_context* ctx) {
    unsigned width = 0;
    unsigned height = 0;
    // A header error is not final: the walk still runs, and a structural refusal wins over it.
    const std::uint8_t header_error =
        codec_result(lodepng::inspect_header(width, height, state, input.data(), input.size()));
    ctx->width = width;
    ctx->height = height;

    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (width == 0 || height == 0 || pixels > max_optimised_pixels) return result_failed;
    // Lossless mode never reduces 16-bit samples to 8 bits.
    if (state.info_png.color.bitdepth > 8 && ctx->mode == mode_lossless) return result_failed;

    walk_flags flags;
    const colour_chunks_read colours(input);
    walk_png_chunks(input, [&](const png_chunk& chunk) {
        if (chunk.type_text().size() != lodepng::chunk_type_bytes) {
            flags.broken_type = true;
            return false;
        }
        note_chunk(chunk, flags, colours, ctx);
        return true;
    });
    if (flags.broken_type) return result_failed;

    // An animation the APNG optimiser could not rebuild: a default image that is not the first
    // frame, or no frame data at all. With "-no-apng" no animation goes to the optimiser, so
    // none is refused for what the optimiser would need: it is left alone like the others.
    const bool complete = flags.actl && flags.fctl && flags.fdat && flags.idat_after_fctl;
    if (ctx->animated && !complete && ctx->apng_enabled) {
        ctx->core_chunk_count = 0;
        return result_failed;
    }
    if (ctx->core_chunk_count < min_core_chunks) return result_failed;

    // Only a profile is there to keep.
    if (!flags.profile) ctx->keep_icc = false;
    const unsigned own_type = state.info_png.color.colortype;
    if ((own_type == lodepng::color_grey || own_type == lodepng::color_rgb) && ctx->trns_length == 0) {
        ctx->run_alpha_statistics = false;  // no pixel can be transparent
    }
    ctx->pixel_count = static_cast<std::uint32_t>(pixels);
    colour_type_from_state(colour_type_of_file, state, ctx);
    ctx->channels = 4;
    return header_error;
}
