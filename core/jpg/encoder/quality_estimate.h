// Estimates the quality a JPEG file was encoded at from its quantisation tables: the first part
// of the engine's own lossy JPEG layer. Pure functions over bytes held by the caller; nothing
// is allocated, printed or thrown.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/jpg/encoder/standard_tables.h"

namespace jpeg_encoder {

// Quantisation tables 0 (luminance, by convention) and 1 (chrominance), in natural order.
struct quantizer_tables {
    quant_table luma {};
    quant_table chroma {};
};

// Walks the marker segments of a JPEG file up to its first scan and copies the tables defined
// there into `tables`, which is zeroed first; a table the walk does not reach stays zero. The
// walk stops quietly at the first malformed segment. Returns how many of the two were found.
[[nodiscard]] int find_quantizer(const std::uint8_t* data, std::size_t size, quantizer_tables& tables);

// The quality 0..100 whose scaling of `standard` (the usual scaling, entries clamped to 1..255)
// lies closest to `table` with its entries clamped to 1..255: least sum of squared differences,
// of equally close qualities the lowest. An all-zero table estimates as 100.
[[nodiscard]] int estimate_quality(const quant_table& table, const quant_table& standard);

}  // namespace jpeg_encoder
