// Plain mapping of the colour quantiser: every pixel takes the nearest entry of its colour,
// already known from the palette selection, so a pixel costs one table lookup. Large images are
// spread over threads, each writing its own range of indices; the result does not depend on the
// number of threads.
//
// Reads and writes only the spans it is given; never allocates except for the threads it
// starts, never prints, never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct palette_remap {
    std::span<const std::uint32_t> pixel_colours;  // colour number of each pixel
    std::span<const std::uint8_t> nearest_entry;   // nearest entry of each colour
    std::span<std::uint8_t> indices;               // entry number of each pixel, written
};

// Images above this many pixels are mapped on several threads; below it starting the threads
// costs more than the lookups they would share.
inline constexpr std::size_t parallel_remap_min_pixels = 0x200000;

// Maps the pixels [first, end).
void palettization_remap_range(const palette_remap& remap, std::size_t first, std::size_t end);

// Maps every pixel, on several threads from parallel_remap_min_pixels pixels on.
void remap_to_nearest_entries(const palette_remap& remap);
