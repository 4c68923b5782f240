// The automatic colour choice: from the colour statistics of an image (color_stats.h), the
// smallest PNG colour mode that keeps every pixel: a palette when the colours are few enough and
// the image large enough for the palette to pay, else grey or colour, with a colour key or an
// alpha channel when transparency needs one, at the smallest bit depth. Never prints or throws.
#pragma once

#include "lodepng/color_mode.h"
#include "lodepng/color_stats.h"

namespace lodepng {

// Replaces the colour type, bit depth and key of `mode` by the choice for a w x h image with
// `stats`; a palette choice also replaces the palette by the statistics' colours in order of
// first appearance. Other choices leave the palette as it was. Returns 0, or 83 when the
// palette table cannot be allocated.
[[nodiscard]] unsigned choose_color_mode(color_mode& mode, const color_stats& stats, unsigned w, unsigned h);

}  // namespace lodepng
