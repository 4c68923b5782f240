// Error-diffusion mapping of the colour quantiser. Pixels are visited row by row in serpentine
// order (even rows left to right, odd rows right to left); each takes the entry nearest to its
// colour plus the error carried to it, and hands the difference, scaled by the strength, on to
// its unvisited neighbours with the Floyd-Steinberg weights. Alpha is dithered like the colour
// channels. The carried error is clamped to +-16 when applied, so that a run of far-off pixels
// cannot drag its neighbours across the palette.
//
// Owns two rows of errors while it runs. Sequential, in single precision: the same input gives
// the same indices everywhere. Prints nothing; a failed allocation propagates as std::bad_alloc
// to the quantiser's entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/quantiser/rgba_colour.h"

// Fills `indices` (width x height) from the pixels' colour numbers and the colours' components.
// `palette` holds the entries' components (1 to 256), `strength` 0 to 1.
void dither_to_palette(std::span<const rgba_colour> colours, std::span<const std::uint32_t> pixel_colours,
                       std::span<std::uint8_t> indices, std::size_t width, std::size_t height,
                       std::span<const rgba_colour> palette, float strength);
