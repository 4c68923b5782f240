// The pair-trial filter strategies (codes 5, 19 and 20): each candidate line is compressed
// with `bdeflate` behind the line written before it (type byte and filtered bytes), and the
// smallest stream wins, ties to the lower type. Two lines are enough to see whether a candidate
// continues the matches of the line above, and cost little more than the line itself. They clean
// by the scanline rule. The compressor and buffers belong to the call; several calls may run
// at once on different threads. 83 when the compressor or a buffer cannot be had.
#pragma once

#include "lodepng/filter_scanline.h"
#include "lodepng/transparent_cleaning.h"

namespace lodepng {

// The `bdeflate` levels of the three pair trials.
inline constexpr int pair_trial_level_of_strategy5 = 4;
inline constexpr int pair_trial_level_of_strategy19 = 77;
inline constexpr int pair_trial_level_of_strategy20 = 0;

[[nodiscard]] unsigned filter_pair_trial(unsigned char* out, const unsigned char* image, const filter_geometry& g,
                                         const cleaning& how, int level);

}  // namespace lodepng
