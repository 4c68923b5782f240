// What leaving a colour out of the palette costs: the score by which the colour quantiser picks
// its next entry. A colour scores by its own pixel count times its distance to the nearest entry
// chosen so far, plus the pixels of the colours around it in colour space that lie further out
// than that distance would cover: a colour in a crowded region stands for its neighbours too.
//
// The neighbourhood is measured once, in cells 4, 8 and 16 wide on every axis, over the colours
// not yet in the palette; the cell tables live only while it is measured. Prints nothing; a
// failed allocation propagates as std::bad_alloc to the quantiser's entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/quantiser/rgba_colour.h"

// Cells 4, 8 and 16 wide, in that order.
inline constexpr std::size_t cell_sizes = 3;

struct cell_neighbourhood {
    // Pixels of the other outside colours in the colour's 4-cell, then in its 8-cell beyond
    // the 4-cell, then in its 16-cell beyond the 8-cell.
    std::array<std::uint32_t, cell_sizes> ring_count;
    // Distance from the colour to the far edge of each cell, on the scale of candidate_score.
    std::array<std::uint8_t, cell_sizes> radius;
};

// Neighbourhoods of the colours whose `in_palette` is 0 (the others are left zero). Colours,
// counts and in_palette are indexed by colour number.
[[nodiscard]] std::vector<cell_neighbourhood> measure_cell_neighbourhoods(std::span<const rgba_colour> colours,
                                                                          std::span<const std::uint32_t> counts,
                                                                          std::span<const std::uint8_t> in_palette);

// The score of an outside colour with `count` pixels at squared distance `distance` from its
// nearest entry. Never rises when the distance shrinks.
[[nodiscard]] std::uint64_t candidate_score(std::uint32_t count, std::int32_t distance,
                                            const cell_neighbourhood& neighbourhood);
