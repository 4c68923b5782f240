// Per-axis tap tables of the resampler: for each output sample, the input samples it reads and
// their weights, in 16.16 fixed point. The filter is a triangle: plain linear interpolation when
// enlarging, widened to the scale factor when reducing, with the edge sample repeated at the
// borders. A table owns its two sequences; building one never throws.
#pragma once

#include <cstdint>
#include <vector>

#include "core/pixels/pixel_status.h"

// 1.0 in the 16.16 fixed point of every weight and of the sharpen amount.
inline constexpr int weight_shift = 16;
inline constexpr std::int32_t weight_one = 1 << weight_shift;

struct resample_tap {
    std::uint32_t source;  // input sample index, 0 .. input length - 1
    std::int32_t weight;   // non-negative; one output's weights add up to exactly weight_one
};

struct resample_weights {
    // The taps of output i are taps[offsets[i]] up to, not including, taps[offsets[i + 1]];
    // n + 1 entries for an output length n. Neighbouring taps of one output never share a source.
    std::vector<std::uint32_t> offsets;
    std::vector<resample_tap> taps;
};

// Replaces the table's contents by the taps that resample `input_length` samples to
// `output_length`. A zero length on either side gives all-zero offsets and no taps.
// out_of_memory leaves the table empty.
[[nodiscard]] pixel_status make_resample_weights(resample_weights& table, unsigned output_length,
                                                 unsigned input_length);
