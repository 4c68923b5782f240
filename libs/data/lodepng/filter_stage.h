// The filter stage of the encoder: cuts the image into scanlines (the seven Adam7 passes of an
// interlaced image, each on its own), gives every scanline a filter type by the State's
// `filter_strategy` and writes per line its type byte and filtered bytes. The strategies:
//   0..4  every line gets that type           6  `predefined_filters` (one type per image row)
//   5, 19, 20  pair trials with bdeflate      7  smallest byte-magnitude sum per line
//   8  entropy passes (the default)           11 candidates measured against a running zdeflate stream
//   15 largest integer entropy score          21 magnitude costs with a run discount
// With the trial flag that the encoder's image fingerprint sets, every code from 5 up except 6
// (unknown codes included) runs the per-line zdeflate trial instead (zlib_trials.h).
// Fully transparent pixels may be recoloured on the way (transparent_cleaning.h).
//
// Owns only the buffers of one call; the process-wide tables are in filter_tables.h. Several
// encodes may run the stage at once. Errors: 31 (colour mode without pixels), 83 (a buffer, a
// trial stream or a compressor could not be had), 88 (unknown strategy), 107 (bad predefined
// filter list). Never prints or throws.
#pragma once

#include <cstddef>

#include "lodepng/color_mode.h"
#include "lodepng/malloc_buffer.h"
#include "lodepng/state.h"

namespace lodepng {

// Filter strategy codes with a meaning of their own (0..4 are the fixed types).
enum filter_strategy_code : unsigned {
    strategy_fixed_last = 4,
    strategy_pair_trial_level4 = 5,
    strategy_predefined = 6,
    strategy_minimum_sum = 7,
    strategy_entropy_passes = 8,
    strategy_cumulative_zlib_trial = 11,
    strategy_integer_entropy = 15,
    strategy_pair_trial_level77 = 19,
    strategy_pair_trial_level0 = 20,
    strategy_magnitude_runs = 21,
};

// What the image fingerprint hands the stage: the trial flag, and the search parameters of
// the per-line zlib trial's stream (good length, lazy limit and nice length, chain limit).
struct line_trial_tuning {
    bool trial = false;
    unsigned tune_good = 0;
    unsigned tune_lazy = 0;
    unsigned tune_chain = 0;
};

// Which image rows the scanlines of a call stand for: line y is row first_row + y * row_step.
// A plain image is {0, 1}; an Adam7 pass samples the rows of its own start and step.
struct row_mapping {
    std::size_t first_row = 0;
    std::size_t row_step = 1;
};

// Filters `h` rows of whole bytes at `in` (ceil(w * bpp / 8) bytes each) in `mode` into `out`,
// which has room for h * (1 + that) bytes.
[[nodiscard]] unsigned filter_stage(unsigned char* out, const unsigned char* in, unsigned w, unsigned h,
                                    const color_mode& mode, const encoder_settings& settings, bool grey_alpha_flag,
                                    const line_trial_tuning& tuning, const row_mapping& rows = {});

// The whole image: `pixels` are in `info.color` without row padding; `out` receives the filtered
// scanlines (all seven passes one after another for an interlaced image).
[[nodiscard]] unsigned pre_process_scanlines(malloc_buffer& out, const unsigned char* pixels, unsigned w, unsigned h,
                                             const png_info& info, const encoder_settings& settings,
                                             bool grey_alpha_flag, const line_trial_tuning& tuning);

}  // namespace lodepng
