/*
 * Computes where each of the seven Adam7 passes lies and scatters decoded passes into the image.
 * adam7_get_pass_values takes each pass's width and height from the pass table, then keeps running
 * start offsets for the filtered, padded and packed layouts, saturating every product and sum so
 * that oversized headers give SIZE_MAX instead of wrapping. filtered_image_size reuses those
 * offsets when interlaced and otherwise applies the same arithmetic to the whole image.
 * adam7_deinterlace reads pass i at packed_start[i], so it needs passes computed for the same w
 * and bpp.
 */
#include "lodepng/adam7.h"

#include <cstring>

#include "lodepng/bit_access.h"
#include "lodepng/checked_size.h"

namespace lodepng {

namespace {

// Counts the positions first, first + step, ... below size; e.g. size 13, first 4, step 8 gives
// (13 - 4 - 1) / 8 + 1 = 2 (columns 4 and 12), while size 4 gives 0.
unsigned pass_extent(unsigned size, unsigned first, unsigned step) {
    return size > first ? (size - first - 1) / step + 1 : 0;
}

}  // namespace

adam7_passes adam7_get_pass_values(unsigned w, unsigned h, unsigned bpp) {
    // Value-initialising zeroes all three start arrays, so each layout begins at offset 0 and
    // entry i + 1 is the running sum.
    adam7_passes p{};
    for (int i = 0; i < adam7_pass_count; ++i) {
        p.width[i] = pass_extent(w, adam7_first_column[i], adam7_column_step[i]);
        p.height[i] = pass_extent(h, adam7_first_row[i], adam7_row_step[i]);
    }
    for (int i = 0; i < adam7_pass_count; ++i) {
        std::size_t row_bits = saturating_mul(p.width[i], bpp);
        // A saturated bit count must stay SIZE_MAX; rounding it to bytes would shrink it to a size
        // that looks allocatable.
        std::size_t row_bytes = row_bits == SIZE_MAX ? SIZE_MAX : bytes_for_bits(row_bits);
        // A pass without pixels has no scanlines, so no filter bytes either.
        std::size_t filtered = p.width[i] == 0 || p.height[i] == 0 ? 0 : saturating_mul(p.height[i], saturating_add(row_bytes, 1));
        std::size_t padded = saturating_mul(p.height[i], row_bytes);
        // Packed pass bits run on across rows, so only the pass total is rounded up to whole
        // bytes.
        std::size_t packed_bits = saturating_mul(saturating_mul(p.height[i], p.width[i]), bpp);
        std::size_t packed = packed_bits == SIZE_MAX ? SIZE_MAX : bytes_for_bits(packed_bits);
        p.filter_start[i + 1] = saturating_add(p.filter_start[i], filtered);
        p.padded_start[i + 1] = saturating_add(p.padded_start[i], padded);
        p.packed_start[i + 1] = saturating_add(p.packed_start[i], packed);
    }
    return p;
}

std::size_t filtered_image_size(unsigned w, unsigned h, unsigned bpp, bool interlaced) {
    if (interlaced) return adam7_get_pass_values(w, h, bpp).filter_start[adam7_pass_count];
    std::size_t row_bits = saturating_mul(w, bpp);
    std::size_t row_bytes = row_bits == SIZE_MAX ? SIZE_MAX : bytes_for_bits(row_bits);
    return saturating_mul(h, saturating_add(row_bytes, 1));
}

void adam7_deinterlace(unsigned char* out, const unsigned char* in, unsigned w, unsigned /*h*/, unsigned bpp,
                       const adam7_passes& passes) {
    // Pixels of whole bytes are copied with memcpy; pixels below 8 bits take the bit-by-bit path
    // below.
    if (bpp >= 8) {
        std::size_t pixel_bytes = bpp / 8;
        for (int i = 0; i < adam7_pass_count; ++i) {
            const unsigned char* pass = in + passes.packed_start[i];
            for (std::size_t y = 0; y < passes.height[i]; ++y) {
                std::size_t out_row = adam7_first_row[i] + y * adam7_row_step[i];
                for (std::size_t x = 0; x < passes.width[i]; ++x) {
                    std::size_t out_col = adam7_first_column[i] + x * adam7_column_step[i];
                    std::memcpy(out + (out_row * w + out_col) * pixel_bytes,
                                pass + (y * passes.width[i] + x) * pixel_bytes, pixel_bytes);
                }
            }
        }
        return;
    }
    for (int i = 0; i < adam7_pass_count; ++i) {
        const unsigned char* pass = in + passes.packed_start[i];
        // in_bit is reset per pass but not per row, since pass rows are packed without padding;
        // the output index likewise treats the image as rows of w * bpp bits with no padding.
        std::size_t in_bit = 0;
        for (std::size_t y = 0; y < passes.height[i]; ++y) {
            std::size_t out_row = adam7_first_row[i] + y * adam7_row_step[i];
            for (std::size_t x = 0; x < passes.width[i]; ++x) {
                std::size_t out_col = adam7_first_column[i] + x * adam7_column_step[i];
                std::size_t out_bit = (out_row * w + out_col) * bpp;
                for (unsigned b = 0; b < bpp; ++b, ++in_bit) {
                    // Only one bits are written, which is why out must start zero-filled.
                    if (read_bit(pass, in_bit) != 0) write_bit(out, out_bit + b, 1);
                }
            }
        }
    }
}

}  // namespace lodepng
