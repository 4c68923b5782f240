#include "core/png/png_result.h"

#include <string>

#include "core/png/chunks/png_chunk_walk.h"
#include "core/png/chunks/png_colour_chunks.h"
#include "core/png/chunks/png_colour_space.h"
#include "core/png/chunks/png_icc.h"
#include "core/png/chunks/png_kept_chunks.h"
#include "core/pixels/resize.h"
#include "core/records/codec_result.h"
#include "platform/platform.h"

namespace {

// The preview picture is shown at most this large; larger images follow the "-resize=" target.
constexpr std::uint32_t picture_max_height = 1024;
constexpr std::uint32_t picture_max_width = 1536;

bool always_kept(const png_chunk& c) { return c.is("acTL") || c.is("fcTL") || c.is("fdAT") || c.is("npTc"); }
// What of the input's description of its colours goes into the new file: the profile, the
// chunks of its colour space (gamma, chromaticities, code points, HDR levels) and the sRGB
// intent.
struct colour_carry {
    bool profile;
    bool other_space;
    bool srgb_intent;
};

// Converted pixels are sRGB: only the sRGB intent still says the truth about them. Unconverted
// pixels keep their description at every strip level but "-strip", and there too unless a
// viewer shows them as sRGB without it: stripping removes metadata, never colours.
colour_carry plan_colour_carry(std::span<const unsigned char> input, const image_context& ctx) {
    if (ctx.to_srgb) return {false, false, ctx.strip_level != strip_all};
    if (ctx.strip_level != strip_all) return {ctx.keep_icc, true, true};
    const bool stays = !colours_shown_as_srgb(input);
    return {stays, stays, stays};
}

chunk_groups collect_kept_chunks(std::span<const unsigned char> input, metadata_carry& metadata,
                                 const image_context& ctx, const colour_carry& colours) {
    chunk_groups groups;
    unsigned current = before_palette;
    const bool keep_all = ctx.strip_level == strip_none;
    const colour_chunks_read read(input);
    walk_png_chunks(input, [&](const png_chunk& c) {
        current = group_where_it_stands(c, current);
        // A colour chunk a decoder skips goes: in the new file it would count, or break the
        // chunk order. The one it reads stands in front of PLTE and the image data, and stays
        // there.
        if (!read.used(c)) return true;
        if (written_by_encoder(c)) return true;
        if (always_kept(c)) {
            if (keep_all || ctx.keep_icc) append_whole(groups[current], c);
        } else if (c.is("iCCP")) {
            if (colours.profile) append_profile(groups[before_palette], c, ctx.strip_level);
        } else if (!describes_colour_space(c)) {
            // What the strip level keeps of the metadata, by the same rules as for animations.
            metadata.keep(c, current, groups);
        } else if (describes_other_space(c) ? colours.other_space : colours.srgb_intent) {
            append_whole(groups[before_palette], c);
        }
        return true;
    });
    return groups;
}

enum class profile_verdict { fits, droppable, misfit };

// A profile must describe the kind of pixels the file holds: a grey file takes a grey
// profile, a colour file a colour one; viewers reject or misread any other pairing. An RGB
// profile under which every grey looks as it does in sRGB can simply be left out.
profile_verdict judge_profile(std::span<const unsigned char> file) {
    const auto profile = read_icc_profile(file);
    if (!profile) return profile_verdict::fits;
    const auto layout = colour_layout_of(file);
    if (!layout) return profile_verdict::misfit;
    const icc_colour_space space = profile_colour_space(*profile);
    const bool grey_file = layout->colortype == lodepng::color_grey || layout->colortype == lodepng::color_grey_alpha;
    if (grey_file ? space == icc_colour_space::grey : space == icc_colour_space::rgb) return profile_verdict::fits;
    return grey_file && profile_keeps_greys(*profile) ? profile_verdict::droppable : profile_verdict::misfit;
}

std::uint8_t write_preview_picture(std::vector<unsigned char>& pixels, image_context* ctx, const std::string& path) {
    if (ctx->height > picture_max_height || ctx->width > picture_max_width) {
        // Follows the "-resize=" target; without one the picture keeps the full size.
        if (resize_to_target(pixels, *ctx) != pixel_status::ok) return result_failed;
    }
    // Stored blocks, RGBA: the desktop program only displays it, so speed matters, not size.
    lodepng::State state;
    state.encoder.auto_convert = 0;
    state.encoder.compress.btype = 0;
    state.info_png.color.colortype = lodepng::color_rgba;
    state.info_png.color.bitdepth = 8;
    std::vector<unsigned char> picture;
    const unsigned error = lodepng::encode_png(picture, pixels, ctx->width, ctx->height, state, {});
    if (error != 0) return codec_result(error);
    return lodepng::write_whole_file(picture, path) == platform::write_status::ok ? result_ok : result_failed;
}

std::uint8_t write_previews(const std::vector<unsigned char>& final_file, std::vector<unsigned char>& pixels,
                            image_context* ctx) {
    const std::string result_path = platform::exchange_path(preview_result_name);
    const std::string picture_path = platform::exchange_path(preview_picture_name);
    if (result_path.empty() || picture_path.empty()) return result_failed;
    if (ctx->preview && lodepng::write_whole_file(final_file, result_path) != platform::write_status::ok) {
        return result_failed;
    }
    return write_preview_picture(pixels, ctx, picture_path);
}

std::vector<unsigned char> merge_chunks(std::span<const unsigned char> input, const lodepng::color_mode& input_mode,
                                        const std::vector<unsigned char>& output, const image_context& ctx,
                                        const colour_carry& colours) {
    metadata_carry metadata(colour_layout_of(input_mode), input, output, ctx.strip_level, ctx.to_srgb);
    if (!metadata.keepable()) return {};
    const chunk_groups groups = collect_kept_chunks(input, metadata, ctx, colours);
    return metadata.merge(output, groups);
}

}  // namespace

std::vector<unsigned char> merge_kept_chunks(std::span<const unsigned char> input, const lodepng::color_mode& input_mode,
                                             const std::vector<unsigned char>& output, const image_context& ctx) {
    return merge_chunks(input, input_mode, output, ctx, plan_colour_carry(input, ctx));
}

std::vector<unsigned char> final_png_file(std::span<const unsigned char> input, const lodepng::color_mode& input_mode,
                                          const std::vector<unsigned char>& output, const image_context& ctx) {
    if (output.empty()) return {};
    colour_carry colours = plan_colour_carry(input, ctx);
    std::vector<unsigned char> final_file = merge_chunks(input, input_mode, output, ctx, colours);
    const profile_verdict verdict = judge_profile(final_file);
    if (verdict == profile_verdict::droppable) {
        colours.profile = false;
        final_file = merge_chunks(input, input_mode, output, ctx, colours);
    } else if (verdict == profile_verdict::misfit) {
        // The new colour type cannot carry the profile, and leaving it out would change the
        // colours shown: the input stays as it is.
        final_file.clear();
    }
    return final_file;
}

std::uint8_t save_png_result(const char* path, std::span<const unsigned char> input,
                             const lodepng::color_mode& input_mode, const std::vector<unsigned char>& output,
                             std::vector<unsigned char>& pixels, image_context* ctx) {
    std::vector<unsigned char> final_file = final_png_file(input, input_mode, output, *ctx);
    // Nothing smaller was found: the result is the input itself.
    if (final_file.empty()) final_file.assign(input.begin(), input.end());

    if (ctx->preview || ctx->preview_original) {
        ctx->error = write_previews(final_file, pixels, ctx);
        return ctx->error;
    }
    ctx->error = result_ok;
    const bool written = final_file.size() < input.size() && final_file.size() > min_result_size;
    if (written) {
        if (lodepng::write_whole_file(final_file, path) != platform::write_status::ok) {
            ctx->error = result_failed;
        } else {
            ctx->output_size = static_cast<std::uint32_t>(final_file.size());
        }
    }
    // The pipeline leaves a target only when it resized the pixels, and "-srgb" only when it
    // converted them. A size asked for and not reached, or colours converted from another space
    // and not written, is a request not done: the file stays as it was and fails, rather than
    // pass for a resized or converted file.
    const bool srgb_not_done = ctx->to_srgb && !colours_shown_as_srgb(input);
    if (!written && (ctx->resize_target != 0 || srgb_not_done)) ctx->error = result_failed;
    return ctx->error;
}
