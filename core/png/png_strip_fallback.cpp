#include "core/png/png_strip_fallback.h"

#include <algorithm>

#include "core/apng/apng_chunks.h"
#include "core/png/chunks/png_chunk_walk.h"
#include "core/png/chunks/png_colour_chunks.h"
#include "core/png/chunks/png_colour_space.h"
#include "core/png/chunks/png_kept_chunks.h"
#include "core/records/codec_result.h"
#include "core/records/default_flags.h"
#include "lodepng/chunks.h"
#include "lodepng/file_io.h"

namespace {

// The chunks that make the picture: the image and, in an animation, its frames.
bool makes_the_picture(const png_chunk& c) { return written_by_encoder(c) || controls_animation(c); }

void append_colour_chunk(std::vector<unsigned char>& out, const png_chunk& c, profile_naming naming) {
    if (c.is("iCCP")) {
        // A kept profile loses its name with the rest of the metadata.
        append_profile(out, c, naming == profile_naming::neutral ? strip_all : strip_none);
    } else {
        append_whole(out, c);
    }
}

std::uint8_t fail(image_context* ctx) {
    ctx->error = result_failed;
    return ctx->error;
}

}  // namespace

std::optional<std::vector<unsigned char>> stripped_png_source(std::span<const unsigned char> input,
                                                              profile_naming naming) {
    // A valid IHDR comes after the signature.
    const std::optional<png_colour_layout> layout = colour_layout_of(input);
    if (!layout) return std::nullopt;
    // Stripping removes metadata, never colours: the description a decoder reads stays unless
    // the pixels look as sRGB without it. It stands in front of PLTE and the image data already.
    const bool colours_kept = !colours_shown_as_srgb(input);
    std::vector<unsigned char> picture(input.begin(), input.begin() + lodepng::png_signature_size);
    picture.reserve(input.size());
    const colour_chunks_read read(input);
    // The frames go over byte for byte, numbers and all: a copy of numbers out of their count
    // would be a file viewers refuse.
    apngopt::frame_sequence sequence;
    const bool whole = walk_png_chunks(input, [&](const png_chunk& c) {
        if (!sequence.take(c)) return false;
        const bool used = read.used(c);
        if (makes_the_picture(c)) {
            append_whole(picture, c);
        } else if (used && colours_kept && describes_colour_space(c)) {
            append_colour_chunk(picture, c, naming);
        }
        return true;
    });
    if (!whole) return std::nullopt;

    // The Exif orientation, by the rule every road applies at this level; the merge checks the
    // CRC of every chunk copied.
    metadata_carry carry(*layout, input, picture, strip_all, false);
    chunk_groups groups;
    unsigned current = before_palette;
    walk_png_chunks(input, [&](const png_chunk& c) {
        current = group_where_it_stands(c, current);
        if (!makes_the_picture(c) && !describes_colour_space(c)) carry.keep(c, current, groups);
        return true;
    });
    std::vector<unsigned char> stripped = carry.merge(picture, groups);
    if (stripped.empty()) return std::nullopt;
    return stripped;
}

std::optional<std::size_t> strip_fallback_size(std::span<const unsigned char> input, const image_context& ctx) {
    if (ctx.strip_level != strip_all || (ctx.to_srgb && !colours_shown_as_srgb(input))) return std::nullopt;
    const std::optional<std::vector<unsigned char>> stripped = stripped_png_source(input);
    if (!stripped || stripped->size() >= input.size()) return std::nullopt;
    return stripped->size();
}

std::uint8_t strip_png_source(const char* path, std::span<const unsigned char> input, image_context* ctx) {
    const std::optional<std::vector<unsigned char>> stripped = stripped_png_source(input);
    if (!stripped) return fail(ctx);
    const auto same_as_input = [&](const std::optional<std::vector<unsigned char>>& file) {
        return file && std::equal(file->begin(), file->end(), input.begin(), input.end());
    };
    // Nothing to strip: the file already is what the level makes of it. So too where the
    // profile's own name is all there is to strip and the neutral one is no shorter: the file
    // cannot lose it without growing.
    if (same_as_input(stripped)) return ctx->error;
    if (stripped->size() >= input.size() && same_as_input(stripped_png_source(input, profile_naming::as_it_is))) {
        return ctx->error;
    }
    // The old pixels cannot stand in for converted ones: without their description they would
    // show other colours, and with it they would not be sRGB.
    if (ctx->to_srgb && !colours_shown_as_srgb(input)) return fail(ctx);
    if (stripped->size() >= input.size()) return fail(ctx);
    if (lodepng::write_whole_file(*stripped, path) != platform::write_status::ok) return fail(ctx);
    ctx->output_size = static_cast<std::uint32_t>(stripped->size());
    return ctx->error;
}
