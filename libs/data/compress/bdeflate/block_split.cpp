#include "bdeflate/block_split.h"

namespace {

// The new mix may differ from the old by this much (in units of observations, scaled by the
// counts) before the block ends; longer blocks tolerate a little more, one unit per 4 KiB, as
// their header cost is spread over more bytes.
constexpr std::uint32_t split_threshold = 200;
constexpr unsigned block_length_tolerance_shift = 12;

}  // namespace

bool bdeflate_should_end_block(bdeflate_split_stats& s, std::uint32_t block_length) {
    if (s.num_observations != 0) {
        // Compare old[i] / old_count with new[i] / new_count without dividing.
        std::uint32_t delta = 0;
        for (unsigned i = 0; i < bdeflate_num_observation_types; ++i) {
            const std::uint32_t expected = s.observations[i] * s.num_new_observations;
            const std::uint32_t actual = s.new_observations[i] * s.num_observations;
            delta += expected > actual ? expected - actual : actual - expected;
        }
        if (delta + (block_length >> block_length_tolerance_shift) * s.num_observations >=
            split_threshold * s.num_observations)
            return true;
    }
    for (unsigned i = 0; i < bdeflate_num_observation_types; ++i) {
        s.num_observations += s.new_observations[i];
        s.observations[i] += s.new_observations[i];
        s.new_observations[i] = 0;
    }
    s.num_new_observations = 0;
    return false;
}
