#include "core/png/lossless/png_lossless_rules.h"

namespace {

// A palette file may be up to this many percent larger than the truecolour one and still be
// taken: palette rows compress better under the strong final compressor than the quick trial
// shows. Truecolour targets need a closer tie than palette targets.
constexpr float palette_tie_percent = 96;
constexpr float truecolour_tie_percent = 98;

// Few colours: the quick trial already tells the truth, no tie is granted.
constexpr std::uint32_t tie_colour_floor = 96;

// Flat images (mostly equal neighbours on a large background) compress so well as truecolour
// that a tie does not hold up once strongly compressed.
constexpr std::uint64_t flat_equal_percent = 70;
constexpr std::uint64_t flat_background_percent = 65;
constexpr std::uint8_t quick_compressor_level = 5;

// Palette images above this size get two effort steps in the palette stage.
constexpr std::uint32_t palette_stage_large_pixels = 147455;

// Filtering pays unless the unfiltered estimate is clearly (more than 8 %) below the filtered.
constexpr std::uint64_t filter_estimate_percent = 92;

bool flat_image(const image_context& ctx) {
    return ctx.equal_percent > flat_equal_percent && ctx.background_percent > flat_background_percent;
}

// 100 x smaller / larger in single precision, as the tie rules compare it.
float ratio_percent(std::uint64_t smaller, std::uint64_t larger) {
    return 100.0f * static_cast<float>(smaller) / static_cast<float>(larger);
}

}  // namespace

bool first_trials_choose_palette(std::uint64_t truecolour, std::uint64_t palette, const image_context& ctx) {
    if (palette < truecolour) return true;
    if (ctx.target_colour_type <= 2 || truecolour == palette) return false;
    const float limit = ctx.target_colour_type == 3 ? palette_tie_percent : truecolour_tie_percent;
    if (ratio_percent(truecolour, palette) <= limit) return false;
    if (ctx.colour_count <= tie_colour_floor) return false;
    return !(flat_image(ctx) && ctx.compressor_level > quick_compressor_level);
}

std::optional<unsigned> palette_race_winner(const race_candidate (&candidates)[3]) {
    std::optional<unsigned> winner;
    for (unsigned i = 0; i < 3; ++i) {
        const race_candidate& c = candidates[i];
        if (!c.encoded || c.size < smallest_counted_file) continue;
        if (!winner || c.size < candidates[*winner].size) winner = i;
    }
    return winner;
}

bool palette_race_winner_taken(std::uint64_t winner, std::uint64_t best, bool palette_won_before,
                               const image_context& ctx) {
    if (palette_won_before) return winner < best;
    if (winner <= best) return true;
    if (ratio_percent(best, winner) <= palette_tie_percent) return false;
    return ctx.colour_count > tie_colour_floor && !flat_image(ctx);
}

std::uint8_t palette_stage_level(std::uint8_t png_level, std::uint32_t pixel_count) {
    const auto raised = static_cast<std::uint8_t>(png_level + 1);
    if (raised > 4 && pixel_count > palette_stage_large_pixels) return static_cast<std::uint8_t>(png_level + 2);
    return raised;
}

bool estimate_prefers_filtering(std::uint64_t unfiltered, std::uint64_t filtered) {
    if (filtered < unfiltered) return true;
    return filtered != 0 && 100 * unfiltered / filtered > filter_estimate_percent;
}
