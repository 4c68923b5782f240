/*
 * Inflates one frame's zlib stream into the caller's buffer with libdeflate and then reverses the
 * PNG row filters in place. Each row is a filter type byte followed by `row_bytes` bytes, and each
 * row is unfiltered against the previous, already unfiltered row, so the rows must be done from
 * top to bottom.
 */
#include "core/apng/frame_inflate.h"

#include <libdeflate.h>

#include <cstdlib>
#include <limits>

namespace apngopt {
namespace {

enum filter_type : std::uint8_t { filter_none = 0, filter_sub, filter_up, filter_average, filter_paeth };

// Returns whichever neighbour is nearest to p = left + above - upper_left, with ties going to
// left, then above. For example, left 10, above 20 and upper_left 15 give p = 15 and distances 5,
// 5 and 0, so upper_left is chosen.
[[nodiscard]] std::uint8_t paeth_predictor(int left, int above, int upper_left) {
    const int p = left + above - upper_left;
    const int pa = std::abs(p - left);
    const int pb = std::abs(p - above);
    const int pc = std::abs(p - upper_left);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(left);
    if (pb <= pc) return static_cast<std::uint8_t>(above);
    return static_cast<std::uint8_t>(upper_left);
}

// Reverses one row's filter in place; `above` is the previous unfiltered row, or null for the
// first row (a row of zeros).
[[nodiscard]] bool unfilter_row(std::uint8_t type, std::uint8_t* row, const std::uint8_t* above, std::size_t bytes,
                                std::size_t distance) {
    switch (type) {
        case filter_none:
            return true;
        case filter_sub:
            // The first `distance` bytes have no left neighbour, which counts as zero, so they
            // stay as they are.
            for (std::size_t i = distance; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - distance]);
            return true;
        case filter_up:
            // With no row above, the prediction is zero and the row is already unfiltered.
            if (above != nullptr) {
                for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
            }
            return true;
        case filter_average:
            for (std::size_t i = 0; i < bytes; ++i) {
                const unsigned left = i >= distance ? row[i - distance] : 0u;
                const unsigned up = above != nullptr ? above[i] : 0u;
                // The sum is taken in unsigned so 255 + 255 = 510 halves to 255 instead of
                // wrapping.
                row[i] = static_cast<std::uint8_t>(row[i] + ((left + up) >> 1));
            }
            return true;
        case filter_paeth:
            for (std::size_t i = 0; i < bytes; ++i) {
                const int left = i >= distance ? row[i - distance] : 0;
                const int up = above != nullptr ? above[i] : 0;
                const int upper_left = (above != nullptr && i >= distance) ? above[i - distance] : 0;
                row[i] = static_cast<std::uint8_t>(row[i] + paeth_predictor(left, up, upper_left));
            }
            return true;
        default:
            return false;
    }
}

}  // namespace

bool inflate_unfilter(libdeflate_decompressor* decompressor, std::uint8_t* raw, std::size_t raw_capacity,
                      const std::uint8_t* data, std::size_t length, std::uint32_t rows, std::size_t row_bytes,
                      std::uint32_t pixel_bytes) {
    if (decompressor == nullptr || raw == nullptr || data == nullptr || length == 0 || pixel_bytes == 0) return false;
    // This keeps `row_bytes + 1` and later products from overflowing.
    if (row_bytes >= std::numeric_limits<std::size_t>::max() / 2) return false;
    const std::size_t stride = row_bytes + 1;
    // Dividing instead of multiplying checks that stride x rows fits in `raw_capacity` without
    // overflowing, so `needed` below is exact.
    if (rows != 0 && stride > raw_capacity / rows) return false;
    const std::size_t needed = stride * rows;
    std::size_t produced = 0;
    if (libdeflate_zlib_decompress(decompressor, data, length, raw, raw_capacity, &produced) != LIBDEFLATE_SUCCESS) {
        return false;
    }
    if (produced < needed) return false;
    const std::uint8_t* above = nullptr;
    for (std::uint32_t r = 0; r < rows; ++r) {
        std::uint8_t* line = raw + std::size_t{r} * stride;
        if (!unfilter_row(line[0], line + 1, above, row_bytes, pixel_bytes)) return false;
        // Pointing past this row's filter byte hands the next row final pixel values, not filtered
        // ones.
        above = line + 1;
    }
    return true;
}

}  // namespace apngopt
