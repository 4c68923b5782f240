// Palette selection of the colour quantiser: picks at most N of an image's own colours, never
// averaging or moving one. First every colour far more frequent than an even share, in order
// of first appearance; then, one at a time, the colour whose absence costs most (see
// palette_candidate_score.h), found through a bucket queue that re-scores lazily. Alongside it
// keeps, for every colour, its nearest entry so far: the plain mapping of the pixels.
//
// Owns its per-colour vectors. Prints nothing; a failed allocation propagates as
// std::bad_alloc to the quantiser's entry.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/quantiser/colour_table.h"
#include "core/quantiser/rgba_colour.h"

// Palettes hold at most 256 entries, so that an entry number fits one index byte.
inline constexpr unsigned max_palette_entries = 256;

struct palette_selection {
    std::vector<std::int32_t> distance;    // per colour: squared distance to its nearest entry
    std::vector<std::uint8_t> nearest;     // per colour: that entry, the lowest among equals
    std::vector<std::uint8_t> in_palette;  // per colour: 1 when it is an entry
    std::vector<std::uint32_t> entries;    // colour number of each entry, in order of addition
};

// Makes `colour` the next entry and brings every other colour's nearest entry up to date. On
// equal distances a colour keeps the earlier entry.
void add_palette_entry(palette_selection& selection, std::span<const rgba_colour> colours, std::uint32_t colour);

// Selects at most `max_entries` (1 to max_palette_entries) entries; every colour becomes one
// when the image has no more colours than that.
void select_palette(const colour_table& table, unsigned max_entries, palette_selection& selection);
