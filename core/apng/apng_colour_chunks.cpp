#include "core/apng/apng_colour_chunks.h"

#include "core/png/chunks/png_chunk_walk.h"
#include "core/png/chunks/png_icc.h"
#include "core/records/default_flags.h"

namespace apngcolour {

std::optional<std::vector<std::uint8_t>> carried_colour_chunks(std::span<const std::uint8_t> input,
                                                               bool turned_grey, bool converted,
                                                               const image_context& ctx) {
    std::vector<std::uint8_t> chunks;
    if (ctx.strip_level == strip_all) return chunks;
    bool drop_profile = converted;
    if (!drop_profile && turned_grey) {
        const auto profile = read_icc_profile(input);
        if (profile && profile_colour_space(*profile) == icc_colour_space::rgb) {
            if (!profile_keeps_greys(*profile)) return std::nullopt;
            drop_profile = true;
        }
    }
    walk_png_chunks(input, [&](const png_chunk& chunk) {
        if (chunk.is("IDAT") || chunk.is("fcTL") || chunk.is("PLTE")) return false;
        // Gamma, chromaticities, code points and the mastering and light levels describe the
        // input's colour space; converted pixels are sRGB.
        const bool old_space = chunk.is("gAMA") || chunk.is("cHRM") || chunk.is("cICP") || chunk.is("mDCv") ||
                               chunk.is("cLLi");
        const bool keep = (chunk.is("iCCP") && !drop_profile) || (old_space && !converted) || chunk.is("sRGB");
        if (keep) chunks.insert(chunks.end(), chunk.start, chunk.start + chunk.whole_size());
        return true;
    });
    return chunks;
}

}  // namespace apngcolour
