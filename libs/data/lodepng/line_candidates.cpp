/*
 * Filters the five candidate versions of each line into buffers allocated once per call. With
 * cleaning, it also keeps the cleaned line above, so each later line is filtered against exactly
 * what the decoder will reconstruct. For each line, `make` must precede the choice, and `advance`
 * must follow it.
 */
#include "lodepng/line_candidates.h"

#include <utility>

#include "lodepng/checked_size.h"

namespace lodepng {

unsigned line_candidates::allocate(const filter_geometry& geometry, const cleaning& how) {
    geometry_ = geometry;
    how_ = how;
    // The product saturates, so an overflowing size cannot wrap into a buffer smaller than five
    // lines.
    if (!candidates_.allocate(saturating_mul(filter_type_count, geometry.linebytes))) return error_out_of_memory;
    // Without cleaning, the raw image row above serves as the previous line, so no scratch or
    // above buffers are needed.
    if (how.rule == cleaning_rule::none) return error_none;
    // The scanline rule cleans the first line against a line of zeros.
    if (!scratch_.allocate(geometry.linebytes) || !above_.allocate(geometry.linebytes, true)) {
        return error_out_of_memory;
    }
    return error_none;
}

void line_candidates::make(const unsigned char* image, std::size_t y) {
    const std::size_t linebytes = geometry_.linebytes;
    const unsigned char* line = image + y * linebytes;
    if (how_.rule == cleaning_rule::none) {
        const unsigned char* prev = y == 0 ? nullptr : line - linebytes;
        for (unsigned t = 0; t < filter_type_count; ++t) {
            filter_scanline(candidates_.data() + t * linebytes, line, prev, linebytes, geometry_.bytewidth, t);
        }
        return;
    }
    // The RGBA rule cleans the first line without a line above; both rules filter it against
    // none, which the filters read as zeros.
    const unsigned char* prev = y == 0 ? nullptr : above_.data();
    const unsigned char* clean_above = how_.rule == cleaning_rule::scanline ? above_.data() : prev;
    for (unsigned t = 0; t < filter_type_count; ++t) {
        // The copy is repeated for each type because the cleaning rewrites `scratch_` differently
        // for each type.
        std::memcpy(scratch_.data(), line, linebytes);
        clean_for_type(how_, scratch_.data(), clean_above, linebytes, geometry_.bytewidth, t);
        filter_scanline(candidates_.data() + t * linebytes, scratch_.data(), prev, linebytes, geometry_.bytewidth, t);
    }
}

void line_candidates::advance(const unsigned char* image, std::size_t y, unsigned chosen) {
    if (how_.rule == cleaning_rule::none) return;
    const std::size_t linebytes = geometry_.linebytes;
    // This makes the same choice of line above as `make` did, so the line kept matches the
    // candidate that was written.
    const unsigned char* clean_above = how_.rule == cleaning_rule::scanline || y > 0 ? above_.data() : nullptr;
    std::memcpy(scratch_.data(), image + y * linebytes, linebytes);
    clean_for_type(how_, scratch_.data(), clean_above, linebytes, geometry_.bytewidth, chosen);
    // The swap makes the freshly cleaned line the next line above without a copy; the old buffer
    // is then reused as scratch.
    std::swap(scratch_, above_);
}

}  // namespace lodepng
