// Palette ordering: the order of the entries of a palette does not change the image, but it
// changes the index values in the rows and so how well the filtered rows compress. Before the
// encoder maps pixels to indices it reorders its working palette by the rule the caller picks
// with `palette_order_settings::order_mode`:
//   1, 3 and any unlisted mode  sort keys of luma, chroma and alpha (palette_keys.h)
//   2                           nearest-neighbour chain from entry 0, translucent entries first
//   4                           translucent entries first, else the old order
//   5..9                        weighted chains from white (weighted_chain.h)
//   10..35                      neighbour co-occurrence in the image (cooccurrence_order.h)
//   36                          no reordering: the transparent pixels share one entry's colour
// Only the first n entries take part, n being the number of distinct colours of the image
// (every entry when the palette was made from the image); an image of 3 colours or fewer keeps
// its palette as it is. Everything here reads the image as 8-bit RGBA pixels.
//
// Owns only the buffers of one call. Never prints or throws; errors are 83 (allocation).
#pragma once

#include <cstddef>

#include "lodepng/color_mode.h"
#include "lodepng/encoder.h"

namespace lodepng {

// The mode that writes a colour into the transparent entry and the image instead of reordering.
inline constexpr unsigned order_mode_transparent_entry = 36;

// Images with at most this many distinct colours are never reordered.
inline constexpr std::size_t min_colors_to_order = 3;

// The number of distinct colours among `pixel_count` RGBA 8-bit pixels, counted up to `limit`
// (at most 257).
[[nodiscard]] std::size_t count_distinct_rgba8(const unsigned char* rgba, std::size_t pixel_count, std::size_t limit);

// Reorders the first `n` entries of `mode`'s palette (n > 3, n at most the palette size) by
// `order.order_mode` for the w x h RGBA 8-bit image `rgba`. Modes 0 and 36 change nothing.
[[nodiscard]] unsigned order_palette_entries(color_mode& mode, std::size_t n, const unsigned char* rgba, unsigned w,
                                             unsigned h, const palette_order_settings& order);

// Mode 36: the first of the first `n` entries with alpha 0 takes the colour of the next entry
// (of the previous one when it is the last), each sample less 1 unless 0; every pixel of `rgba`
// with alpha 0 then takes that colour, so that all of them map to this one entry. Nothing
// changes without such an entry.
void give_transparent_entry_color(color_mode& mode, std::size_t n, unsigned char* rgba, std::size_t pixel_count);

}  // namespace lodepng
