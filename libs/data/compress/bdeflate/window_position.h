// Positions as both match finders store them: signed 16-bit values relative to a base that
// moves up through the input in steps of the window size, so the tables stay small and are
// emptied by one fill.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "bdeflate/deflate_constants.h"

using bdeflate_pos = std::int16_t;

// Marks an empty slot; it is never inside the window of any position.
inline constexpr bdeflate_pos bdeflate_empty_pos = INT16_MIN;
inline constexpr std::int32_t bdeflate_window = static_cast<std::int32_t>(bdeflate_format::window_size);
inline constexpr std::uint32_t bdeflate_window_mask = bdeflate_format::window_size - 1;

// A search reads 4 bytes at the position and needs one more beyond, so positions with fewer
// bytes left are neither searched nor entered.
inline constexpr std::uint32_t bdeflate_min_search_bytes = 5;

// Multiplicative hash: the top bits of the product spread 3- and 4-byte strings evenly.
inline constexpr std::uint32_t bdeflate_hash_multiplier = 0x1E35A7BD;

inline std::uint32_t bdeflate_hash(std::uint32_t v, unsigned bits) {
    return (v * bdeflate_hash_multiplier) >> (32 - bits);
}

// A stored position p is usable from `cur` only when p > cur - 32,768: the longest distance
// sent is 32,767, one short of the format's limit. A stored distance of 32,768 would alias the
// slot that `cur` itself occupies in the link tables.
inline std::int32_t bdeflate_window_cutoff(std::int32_t cur) { return cur - bdeflate_window; }

// Moves every stored position down by the window size, saturating at the empty value.
template <std::size_t N>
inline void bdeflate_rebase_positions(bdeflate_pos (&table)[N]) {
    for (auto& p : table)
        p = static_cast<bdeflate_pos>(std::max<std::int32_t>(p - bdeflate_window, bdeflate_empty_pos));
}

template <std::size_t N>
inline void bdeflate_clear_positions(bdeflate_pos (&table)[N]) {
    std::fill(std::begin(table), std::end(table), bdeflate_empty_pos);
}
