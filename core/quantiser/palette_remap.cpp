/*
 * Sets each pixel's index to the precomputed nearest entry of its colour, in one pass for small
 * images or split into ranges for large ones.
 */
#include "core/quantiser/palette_remap.h"

#include "core/parallel/parallel_for_range.h"

void palettization_remap_range(const palette_remap& remap, std::size_t first, std::size_t end) {
    for (std::size_t p = first; p < end; ++p) remap.indices[p] = remap.nearest_entry[remap.pixel_colours[p]];
}

void remap_to_nearest_entries(const palette_remap& remap) {
    const std::size_t pixels = remap.pixel_colours.size();
    // Small images are mapped inline, since starting threads would cost more than the lookups.
    if (pixels < parallel_remap_min_pixels) {
        palettization_remap_range(remap, 0, pixels);
        return;
    }
    parallel_for_range(pixels, [&remap](std::size_t first, std::size_t end) {
        palettization_remap_range(remap, first, end);
    });
}
