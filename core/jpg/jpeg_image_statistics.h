// The few image statistics by which the lossy road chooses its chroma subsampling and quality
// floor: whether the pixels are all grey, how often neighbours are identical or differ, and how
// many pixels sit at a saturated blue edge, where 4:2:0 chroma would bleed visibly. Reads the
// pixels only; writes the context's `grey`, `edge_risk_pixels`, `equal_percent`,
// `differ_percent`, `photo_like` and `to_srgb`.
#pragma once

#include <span>

#include "core/records/image_context.h"

// Walks `ctx.pixel_count` pixels of `ctx.channels` (3 or 4) bytes, looking at the first three
// samples of each; a buffer too short for them leaves the context as it was.
void measure_jpeg_statistics(std::span<const std::uint8_t> pixels, image_context& ctx);
