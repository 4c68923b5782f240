// The block-end test of bdeflate: the parsers observe what they emit (literal byte classes and
// short or long matches) and end a block where the recent mix of observations departs from the
// block's mix so far, since one Huffman code then serves both halves badly.
#pragma once

#include <cstddef>
#include <cstdint>

// Observation types: 8 literal classes (bits 6-7 and bit 0 of the byte), short and long matches.
inline constexpr unsigned bdeflate_num_observation_types = 10;
inline constexpr unsigned bdeflate_short_match_observation = 8;
inline constexpr unsigned bdeflate_long_match_observation = 9;
// Matches of this length and more count as long.
inline constexpr std::uint32_t bdeflate_long_match_length = 9;

struct bdeflate_split_stats {
    std::uint32_t new_observations[bdeflate_num_observation_types];
    std::uint32_t observations[bdeflate_num_observation_types];  // merged, "old"
    std::uint32_t num_new_observations;
    std::uint32_t num_observations;
};

// Block limits shared by every parser. A block never exceeds the largest length (it sizes the
// working areas); the statistical test is only consulted once enough new observations piled up
// for a fair comparison, and never for a block, or a rest of the input, shorter than the
// minimum, since a block header costs too much to pay it for a short stretch.
inline constexpr std::uint32_t bdeflate_max_block_length = 300000;
inline constexpr std::uint32_t bdeflate_min_block_length = 10000;
inline constexpr std::uint32_t bdeflate_observations_per_check = 512;

inline void bdeflate_init_split_stats(bdeflate_split_stats& s) {
    for (unsigned i = 0; i < bdeflate_num_observation_types; ++i) {
        s.new_observations[i] = 0;
        s.observations[i] = 0;
    }
    s.num_new_observations = 0;
    s.num_observations = 0;
}

inline void bdeflate_observe_literal(bdeflate_split_stats& s, std::uint8_t byte) {
    ++s.new_observations[((byte >> 5) & 6) | (byte & 1)];
    ++s.num_new_observations;
}

inline void bdeflate_observe_match(bdeflate_split_stats& s, std::uint32_t length) {
    ++s.new_observations[length >= bdeflate_long_match_length ? bdeflate_long_match_observation
                                                               : bdeflate_short_match_observation];
    ++s.num_new_observations;
}

// True when the block should end here; otherwise folds the new observations into the old.
[[nodiscard]] bool bdeflate_should_end_block(bdeflate_split_stats& s, std::uint32_t block_length);

// Whether the parser should end the block at `block_length` bytes with `remaining` input bytes
// after it: the limit, or the statistical test when it may be consulted.
[[nodiscard]] inline bool bdeflate_block_end_reached(bdeflate_split_stats& s,
                                                     std::uint32_t block_length,
                                                     std::uint32_t max_block_length,
                                                     std::size_t remaining) {
    if (block_length >= max_block_length) return true;
    return s.num_new_observations >= bdeflate_observations_per_check &&
           block_length >= bdeflate_min_block_length && remaining >= bdeflate_min_block_length &&
           bdeflate_should_end_block(s, block_length);
}
