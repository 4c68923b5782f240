// The co-occurrence palette orders (modes 10 to 35): colours that often stand next to each other
// in the image get neighbouring indices, which makes the filtered index rows smoother. The order
// counts how often two palette colours are left or upper neighbours (a matrix M of n x n
// counters, by one of 13 counting variants), grows an arrangement greedily from the strongest
// pair, either on a ring that grows at both ends or on a line that takes insertions anywhere
// (linear_placement.h), and may improve it by local swaps (arrangement_swaps.h).
//
// Modes 10..22 use the ring, 23..35 the line; the variant is the mode less 10 or 23. Owns only
// the buffers of one call. Never prints or throws; allocation failure is 83.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lodepng {

inline constexpr unsigned first_ring_order_mode = 10;
inline constexpr unsigned first_linear_order_mode = 23;
inline constexpr unsigned last_cooccurrence_order_mode = 35;
inline constexpr unsigned cooccurrence_variants = 13;

// Orders two 32-bit colours as unsigned values, ascending: the sort of the palette colours that
// the lookup of each pixel's index searches.
[[nodiscard]] inline bool compare_palette_colors(std::uint32_t a, std::uint32_t b) { return a < b; }

// The improvement pass that `weight3` selects: the low byte of its integer part, 22, 23 or 24,
// gives pass 1, 2 or 3; anything else 0 (none).
[[nodiscard]] unsigned cooccurrence_post_pass(float weight3);

// Writes into `out` the first `n` entries of `palette` (RGBA, n from 4 to 256) in the order of
// co-occurrence in the w x h RGBA 8-bit image `rgba`. Pixels whose colour is not among these
// entries are skipped. `variant` is 0..12 (others count as 0), `post_pass` 0..3. Returns 0 or 83.
[[nodiscard]] unsigned order_palette(const unsigned char* rgba, const unsigned char* palette, std::size_t n,
                                     unsigned char* out, unsigned w, unsigned h, bool linear, unsigned variant,
                                     unsigned post_pass);

}  // namespace lodepng
