// The filter codes of the engine and the codec filter strategy each stands for. Constants only:
// no state, no allocation, no output.
#pragma once

#include <cstdint>

#include "lodepng/filter_stage.h"
#include "lodepng/unfilter.h"

// The filter codes that `image_context::chosen_filter_strategy` records, each named after the
// codec strategy it stands for (lodepng/filter_stage.h). The engine numbers them its own way:
// only 3, 6, 7, 8 and 11 are the codec's numbers too (the pair trial with the fastest level is
// code 15 and codec strategy 20; code 5 is None, not the codec's strategy 5), so the two meet
// only in `filter_strategy_of_code`. A code not listed here stands for None on every line.
enum class filter_code : std::uint8_t {
    none = 0,                      // None on every line; the "no strategy chosen" of the context
    average = 3,                   // Average on every line
    none_recorded = 5,             // None on every line, yet recorded as a chosen strategy
    predefined = 6,                // the `predefined_filters` types, one per row
    minimum_sum = 7,               // smallest byte-magnitude sum per line
    entropy_passes = 8,            // the codec's default
    cumulative_zlib_trial = 11,    // candidates measured against a running zdeflate stream
    pair_trial_level0 = 15,        // pair trials with bdeflate level 0
    pair_trial_level77 = 16,       // pair trials with bdeflate's literal-only level
    integer_entropy = 17,          // largest integer entropy score
    magnitude_runs = 18,           // magnitude costs with a run discount
    pair_trial_level4 = 20,        // pair trials with bdeflate level 4
};

// The mapping from filter codes to codec strategies, written once; indexed by nothing,
// searched by code.
struct filter_code_strategy {
    filter_code code;
    unsigned strategy;
};
inline constexpr filter_code_strategy filter_code_strategies[] = {
    {filter_code::average, lodepng::filter_average},
    {filter_code::predefined, lodepng::strategy_predefined},
    {filter_code::minimum_sum, lodepng::strategy_minimum_sum},
    {filter_code::entropy_passes, lodepng::strategy_entropy_passes},
    {filter_code::cumulative_zlib_trial, lodepng::strategy_cumulative_zlib_trial},
    {filter_code::pair_trial_level0, lodepng::strategy_pair_trial_level0},
    {filter_code::pair_trial_level77, lodepng::strategy_pair_trial_level77},
    {filter_code::integer_entropy, lodepng::strategy_integer_entropy},
    {filter_code::magnitude_runs, lodepng::strategy_magnitude_runs},
    {filter_code::pair_trial_level4, lodepng::strategy_pair_trial_level4},
};

// The codec filter strategy a filter code stands for.
[[nodiscard]] constexpr unsigned filter_strategy_of_code(filter_code code) {
    for (const filter_code_strategy& entry : filter_code_strategies) {
        if (entry.code == code) return entry.strategy;
    }
    return lodepng::filter_none;
}
static_assert(filter_strategy_of_code(filter_code::pair_trial_level0) == lodepng::strategy_pair_trial_level0);
static_assert(filter_strategy_of_code(filter_code::none_recorded) == lodepng::filter_none);
