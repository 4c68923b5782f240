// The decisions of the lossless PNG optimiser that compare trial sizes, kept apart from the
// encodes so that they can be checked on their own: the near-tie rules that let a slightly
// larger palette file win (it usually ends smaller once the strong final compressor runs), the
// winner of the palette-order race, and the estimate that picks the filter of the shortcut.
// Pure functions; nothing is allocated, printed or thrown.
#pragma once

#include <cstdint>
#include <optional>

#include "core/records/image_context.h"

// Results of 37 bytes or less are no PNG file: they never count as a trial size.
inline constexpr std::uint64_t smallest_counted_file = 38;

// After the first trials: whether the palette trial (size `palette`) is chosen over the truecolour trial
// (`truecolour`) for target colour type `ctx.target_colour_type`.
[[nodiscard]] bool first_trials_choose_palette(std::uint64_t truecolour, std::uint64_t palette,
                                               const image_context& ctx);

// The palette-order race: the index (0..2) of the smallest of the candidates that were encoded
// and counted, the earlier one on equal sizes; none when no candidate counts.
struct race_candidate {
    bool encoded;
    std::uint64_t size;
};
[[nodiscard]] std::optional<unsigned> palette_race_winner(const race_candidate (&candidates)[3]);

// Whether the race winner of `winner` bytes replaces the best file of `best` bytes.
// `palette_won_before` is `second_trial_smaller` at the start of the race.
[[nodiscard]] bool palette_race_winner_taken(std::uint64_t winner, std::uint64_t best, bool palette_won_before,
                                             const image_context& ctx);

// The effort of the palette stage: one above `png_level`, two for a large image once that
// exceeds 4. The arithmetic is 8-bit on purpose: a level not given (0xFF) wraps to 0, so that
// palette images without a level get the quick palette stage.
[[nodiscard]] std::uint8_t palette_stage_level(std::uint8_t png_level, std::uint32_t pixel_count);

// The shortcut's estimates with no filter (`unfiltered`) and per-row filters (`filtered`):
// true when filtering is worth its time.
[[nodiscard]] bool estimate_prefers_filtering(std::uint64_t unfiltered, std::uint64_t filtered);
