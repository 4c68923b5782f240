#include "core/apng/apng_colour_chunks.h"

#include "core/png/chunks/png_chunk_walk.h"
#include "core/png/chunks/png_colour_space.h"
#include "core/png/chunks/png_icc.h"
#include "core/png/chunks/png_kept_chunks.h"
#include "core/records/default_flags.h"

namespace apngcolour {

std::optional<std::vector<std::uint8_t>> carried_colour_chunks(std::span<const std::uint8_t> input,
                                                               bool turned_grey, bool converted,
                                                               const image_context& ctx) {
    std::vector<std::uint8_t> chunks;
    // "-strip" removes metadata, never colours: only pixels that are sRGB, or look so without
    // their description, go without it.
    if (ctx.strip_level == strip_all && (converted || colours_shown_as_srgb(input))) return chunks;
    bool drop_profile = converted;
    if (!drop_profile && turned_grey) {
        const auto profile = read_icc_profile(input);
        if (profile && profile_colour_space(*profile) == icc_colour_space::rgb) {
            if (!profile_keeps_greys(*profile)) return std::nullopt;
            drop_profile = true;
        }
    }
    const colour_chunks_read read(input);
    walk_png_chunks(input, [&](const png_chunk& chunk) {
        // Only what a decoder reads: a repeated or misplaced chunk describes nothing, and would
        // break the chunk order of the new file.
        if (!read.used(chunk)) return true;
        if (chunk.is("IDAT") || chunk.is("PLTE")) return false;
        // Converted pixels are sRGB: the chunks of the old colour space no longer describe them.
        const bool keep = (chunk.is("iCCP") && !drop_profile) ||
                          (describes_colours(chunk) && !(converted && describes_other_space(chunk)));
        if (!keep) return true;
        // Under "-strip" a kept profile loses its name with the rest of the metadata.
        if (chunk.is("iCCP")) {
            append_profile(chunks, chunk, ctx.strip_level);
        } else {
            append_whole(chunks, chunk);
        }
        return true;
    });
    return chunks;
}

}  // namespace apngcolour
