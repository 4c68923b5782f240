// Tuning tables for palettes seen before. A palette is known by its fingerprint key: entry
// count times the sum of R + G + B + A over its visible entries, as an unsigned 32-bit product
// that wraps. One table lists the keys whose tuning must not be consulted at the highest
// effort; the other gives, from effort level 3 up, a palette-order preset, its weights, a
// filter-strategy code and whether to interlace. Constant tables searched by bisection; no
// allocation, no output, no exceptions.
#pragma once

#include <cstdint>

#include "core/records/image_context.h"

// The wrapped key of the context's palette fingerprint.
[[nodiscard]] std::uint32_t palette_fingerprint_key(const image_context& ctx);

// Clears `palette_order_source` when the key is one of the listed palettes; any other key
// changes nothing.
void palette_fingerprint_rules(image_context& ctx);

// The tuned preset for the palette, or -1 for none. Writes `palette_order_weights` and
// `chosen_filter_strategy` in every case, and `target_colour_type` (3) and `interlace_output`
// for the entries that ask for them. Below effort level 3 nothing is tuned.
[[nodiscard]] std::int8_t tuning_by_palette_fingerprint(image_context& ctx);
