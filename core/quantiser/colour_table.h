// The first stage of the colour quantiser: the table of an image's distinct colours. Every
// pixel gets the number of its colour; colours are numbered in order of first appearance and
// counted. All fully transparent pixels are one colour, whatever their R, G, B: that colour
// keeps the R, G, B of the first transparent pixel met, with alpha 0.
//
// Owns its vectors; the hash table that finds colours lives only while the table is built.
// Prints nothing; a failed allocation propagates as std::bad_alloc to the quantiser's entry,
// which turns it into a status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/quantiser/rgba_colour.h"

struct colour_table {
    std::vector<rgba_colour> colours;           // by colour number
    std::vector<std::uint32_t> counts;          // pixels of each colour
    std::vector<std::uint32_t> pixel_colours;   // colour number of each pixel
};

// Builds the table of `pixel_count` RGBA pixels (4 bytes each); pixel_count at most 2^32 - 1,
// so that colour numbers and counts fit 32 bits.
void build_colour_table(const unsigned char* pixels, std::size_t pixel_count, colour_table& table);
