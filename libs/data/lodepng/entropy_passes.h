// The default filter strategy, `entropy_passes`, in its form without cleaning: every line is
// filtered with all five types once, then three passes over the whole image choose the types.
// Pass 1 prices bytes by their magnitude; passes 2 and 3 price them by the byte statistics of
// the previous pass (rare bytes cost more), so the choice adapts to what the whole image's
// compressed stream will hold. A line keeps the type of the line above when that costs almost
// nothing more (runs of equal types compress the filter bytes and keep matches aligned), and
// pass 3 is kept only when it lowers the entropy of the chosen bytes.
//
// All 5 x h candidate lines stay in memory (5 x h x linebytes bytes): 83 when they cannot be had.
#pragma once

#include "lodepng/filter_scanline.h"

namespace lodepng {

[[nodiscard]] unsigned filter_entropy_passes(unsigned char* out, const unsigned char* image,
                                             const filter_geometry& g);

}  // namespace lodepng
