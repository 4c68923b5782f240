// The weighted chains of palette order modes 5 to 9: starting from white, each place of the
// palette takes the entry of lowest cost relative to the entry before it. The cost weighs the
// alpha step against the candidate's own colour (variants of modes 5, 7, 9) or against the
// colour step (modes 6, 8), in single precision as the weights are given.
// Works in place on the entries; never allocates, prints or throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lodepng/encoder.h"

namespace lodepng {

// At or above this many pixels the chain starts from opaque white, below from transparent white.
inline constexpr std::uint32_t weighted_chain_opaque_start_pixels = 1638401;

// Reorders the `n` RGBA entries at `palette` by the chain of `order.order_mode` (5..9) for an
// image of `pixel_count` pixels (the 32-bit product of its width and height).
void order_by_weighted_chain(unsigned char* palette, std::size_t n, std::uint32_t pixel_count,
                             const palette_order_settings& order);

}  // namespace lodepng
