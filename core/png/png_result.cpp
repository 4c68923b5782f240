#include "core/png/png_result.h"

#include <array>
#include <optional>
#include <string>

#include "core/png/chunks/png_chunk_walk.h"
#include "core/png/chunks/png_colour_chunks.h"
#include "core/png/chunks/png_colour_space.h"
#include "core/png/chunks/png_icc.h"
#include "core/pixels/resize.h"
#include "core/records/codec_result.h"
#include "lodepng/byte_order.h"
#include "platform/platform.h"

namespace {

// Where a kept chunk goes in the new file: in front of its PLTE (or of its first IDAT when it
// has none), in front of the first IDAT, or in front of IEND.
enum group : unsigned { before_palette = 0, before_data = 1, before_end = 2 };
using chunk_groups = std::array<std::vector<unsigned char>, 3>;

// The preview picture is shown at most this large; larger images follow the "-resize=" target.
constexpr std::uint32_t picture_max_height = 1024;
constexpr std::uint32_t picture_max_width = 1536;

bool written_by_encoder(const png_chunk& c) {
    return c.is("IHDR") || c.is("PLTE") || c.is("IDAT") || c.is("tRNS") || c.is("IEND");
}
bool always_kept(const png_chunk& c) { return c.is("acTL") || c.is("fcTL") || c.is("fdAT") || c.is("npTc"); }
bool goes_before_data(const png_chunk& c) {
    return c.is("bKGD") || c.is("pHYs") || c.is("oFFs") || c.is("sCAL") || c.is("sTER");
}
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

void append_whole(std::vector<unsigned char>& out, const png_chunk& c) {
    out.insert(out.end(), c.start, c.start + c.whole_size());
}

void append_chunk(std::vector<unsigned char>& out, const png_chunk& c, const std::vector<unsigned char>& data) {
    const std::size_t start = out.size();
    out.resize(start + lodepng::chunk_overhead + data.size());
    unsigned char* p = out.data() + start;
    lodepng::write_be32(p, static_cast<std::uint32_t>(data.size()));
    std::copy(c.type, c.type + lodepng::chunk_type_bytes, p + 4);
    std::copy(data.begin(), data.end(), p + 8);
    lodepng::write_be32(p + 8 + data.size(), lodepng::crc32_of(p + 4, lodepng::chunk_type_bytes + data.size()));
}

// Puts a chunk whose bytes speak of colours into its group as the new layout needs it.
void keep_colour_chunk(std::vector<unsigned char>& group, const png_chunk& c, const png_colour_layout& from,
                       const std::optional<png_colour_layout>& to) {
    if (!to) return;
    const auto data = translate_colour_chunk(c, from, *to);
    if (!data) return;
    if (data->size() == c.length && std::equal(data->begin(), data->end(), c.data())) {
        append_whole(group, c);
    } else {
        append_chunk(group, c, *data);
    }
}

chunk_groups collect_kept_chunks(std::span<const unsigned char> input, const png_colour_layout& from,
                                 const std::optional<png_colour_layout>& to, const image_context& ctx,
                                 const colour_carry& colours) {
    chunk_groups groups;
    unsigned current = before_palette;
    const bool keep_all = ctx.strip_level == strip_none;
    walk_png_chunks(input, [&](const png_chunk& c) {
        if (c.is("IHDR")) current = before_palette;
        if (c.is("PLTE")) current = before_data;
        if (c.is("IDAT")) current = before_end;
        if (written_by_encoder(c)) return true;
        if (always_kept(c)) {
            if (keep_all || ctx.keep_icc) append_whole(groups[current], c);
        } else if (c.is("iCCP")) {
            if (colours.profile) {
                current = before_palette;
                append_whole(groups[current], c);
            }
        } else if (describes_colours(c)) {
            if (describes_other_space(c) ? colours.other_space : colours.srgb_intent) append_whole(groups[current], c);
        } else if (!keep_all) {
            // Dropped.
        } else {
            std::vector<unsigned char>& group = groups[goes_before_data(c) ? before_data : current];
            if (depends_on_colour_layout(c)) {
                keep_colour_chunk(group, c, from, to);
            } else {
                append_whole(group, c);
            }
        }
        return true;
    });
    return groups;
}

// Offsets in the new file where the three groups go; empty when it lacks IDAT or IEND.
std::optional<std::array<std::size_t, 3>> group_places(std::span<const unsigned char> file) {
    std::optional<std::size_t> palette, data, end;
    walk_png_chunks(file, [&](const png_chunk& c) {
        if (c.is("PLTE") && !palette) palette = c.offset;
        if (c.is("IDAT") && !data) data = c.offset;
        if (c.is("IEND")) end = c.offset;
        return true;
    });
    if (!data || !end) return std::nullopt;
    return std::array<std::size_t, 3>{palette.value_or(*data), *data, *end};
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
    if (ctx.strip_level == strip_all && !colours.profile && !colours.other_space && !colours.srgb_intent) {
        return output;
    }
    const auto places = group_places(output);
    if (!places) return output;
    const chunk_groups groups =
        collect_kept_chunks(input, colour_layout_of(input_mode), colour_layout_of(output), ctx, colours);

    std::vector<unsigned char> merged;
    merged.reserve(output.size() + groups[0].size() + groups[1].size() + groups[2].size());
    std::size_t copied = 0;
    for (unsigned g = 0; g < groups.size(); ++g) {
        merged.insert(merged.end(), output.begin() + static_cast<std::ptrdiff_t>(copied),
                      output.begin() + static_cast<std::ptrdiff_t>((*places)[g]));
        merged.insert(merged.end(), groups[g].begin(), groups[g].end());
        copied = (*places)[g];
    }
    merged.insert(merged.end(), output.begin() + static_cast<std::ptrdiff_t>(copied), output.end());
    return merged;
}

}  // namespace

std::vector<unsigned char> merge_kept_chunks(std::span<const unsigned char> input, const lodepng::color_mode& input_mode,
                                             const std::vector<unsigned char>& output, const image_context& ctx) {
    return merge_chunks(input, input_mode, output, ctx, plan_colour_carry(input, ctx));
}

std::uint8_t save_png_result(const char* path, std::span<const unsigned char> input,
                             const lodepng::color_mode& input_mode, const std::vector<unsigned char>& output,
                             std::vector<unsigned char>& pixels, image_context* ctx) {
    std::vector<unsigned char> final_file;
    if (!output.empty()) {
        colour_carry colours = plan_colour_carry(input, *ctx);
        final_file = merge_chunks(input, input_mode, output, *ctx, colours);
        const profile_verdict verdict = judge_profile(final_file);
        if (verdict == profile_verdict::droppable) {
            colours.profile = false;
            final_file = merge_chunks(input, input_mode, output, *ctx, colours);
        } else if (verdict == profile_verdict::misfit) {
            // The new colour type cannot carry the profile, and leaving it out would change
            // the colours shown: the input stays as it is.
            final_file.clear();
        }
    }
    // Nothing smaller was found: the result is the input itself.
    if (final_file.empty()) final_file.assign(input.begin(), input.end());

    if (ctx->preview || ctx->preview_original) {
        ctx->error = write_previews(final_file, pixels, ctx);
        return ctx->error;
    }
    ctx->error = result_ok;
    if (final_file.size() < input.size() && final_file.size() > min_result_size) {
        if (lodepng::write_whole_file(final_file, path) != platform::write_status::ok) {
            ctx->error = result_failed;
        } else {
            ctx->output_size = static_cast<std::uint32_t>(final_file.size());
        }
    }
    return ctx->error;
}
