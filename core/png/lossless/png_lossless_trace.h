// The lossless optimiser with a record of its route: the steps it ran, in order. Tests follow
// the route through it where the output bytes alone cannot tell which step decided.
#pragma once

#include <cstdint>
#include <vector>

#include "core/records/image_context.h"

// Steps of one run of the optimiser, in the order they ran, for tests that follow a route.
enum class lossless_step : std::uint8_t {
    palette_tuning,      // a tuning-table preset was applied
    first_trials,        // the truecolour trial and the palette trial
    estimate_shortcut,
    colour_type_trial,
    small_image_trial,
    strategy_7_trial,
    strategy_11_trial,
    filter_reuse,
    palette_race,
    few_colour_pair,
    grey_race,
    final_encode,
    last_trial,
};

// As optimize_png_lossless (png_modes.h); appends every step it runs to `trace` when that is
// not null.
std::uint8_t optimize_png_lossless(std::vector<unsigned char>& out, unsigned char* pixels, image_context* ctx,
                                   std::vector<lossless_step>* trace);
