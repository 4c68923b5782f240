// Palette-order presets: 67 ready combinations of the PNG encoder's palette orderings. The
// lossless optimiser tries a few of them per palette image and keeps the smallest file; each
// preset number fills the palette-order record that goes with every encode. Pure functions
// over the caller's record: no allocation, no output, no exceptions.
#pragma once

#include <cstdint>

#include "core/records/image_context.h"
#include "lodepng/encoder.h"

// Fills `settings` for `preset` (0..66; every number from 67 up behaves as 67). Fields a preset
// does not set keep what the caller's record holds. Weights "from the context" copy
// `ctx.palette_order_weights`; the presets whose co-occurrence order reads a post-pass level
// take `weight3` from `ctx.png_level`. Returns `preset`.
std::uint8_t palette_order_preset(std::uint8_t preset, lodepng::palette_order_settings& settings,
                                  const image_context& ctx);
