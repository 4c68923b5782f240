// Marsaglia's multiply-with-carry pair: each half keeps its carry in the top 16 bits.
#include "zopfli/random_freqs.h"

namespace {

constexpr std::uint32_t z_multiplier = 36969;
constexpr std::uint32_t w_multiplier = 18000;
constexpr std::uint32_t low_half = 0xFFFFu;
constexpr int half_bits = 16;
// A count is replaced when the draw, less its 4 weakest bits, is a multiple of this.
constexpr std::uint32_t replace_one_in = 3;
constexpr int weak_low_bits = 4;

}  // namespace

std::uint32_t zopfli_random_next(zopfli_random_state* state) {
    state->m_z = z_multiplier * (state->m_z & low_half) + (state->m_z >> half_bits);
    state->m_w = w_multiplier * (state->m_w & low_half) + (state->m_w >> half_bits);
    return (state->m_z << half_bits) + state->m_w;
}

void zopfli_randomize_freqs(zopfli_random_state* state, std::span<std::uint64_t> counts) {
    const std::uint64_t n = counts.size();
    for (std::uint64_t i = 0; i < n; ++i) {
        if ((zopfli_random_next(state) >> weak_low_bits) % replace_one_in == 0) {
            counts[i] = counts[zopfli_random_next(state) % n];
        }
    }
}
