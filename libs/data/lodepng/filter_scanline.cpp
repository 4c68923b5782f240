/*
 * Turns one row into residuals: each byte minus a prediction from its left neighbour (`bytewidth`
 * back), the byte above in `prev`, or both. Casts to `unsigned char` make the subtraction wrap mod
 * 256. A missing `prev` gets its own branches instead of a zeroed row. `make_filter_geometry`
 * derives the row size and neighbour distance that every caller passes in.
 */
#include "lodepng/filter_scanline.h"

#include <cstring>

#include "lodepng/checked_size.h"

namespace lodepng {

namespace {

// The first `bytewidth` bytes of a line have no left neighbour: the filters read it as zero.

void apply_sub(unsigned char* out, const unsigned char* line, std::size_t linebytes, std::size_t bytewidth) {
    std::size_t i = 0;
    // When `bytewidth` is at least `linebytes`, the whole line is copied.
    for (; i < bytewidth && i < linebytes; ++i) out[i] = line[i];
    for (; i < linebytes; ++i) out[i] = static_cast<unsigned char>(line[i] - line[i - bytewidth]);
}

void apply_up(unsigned char* out, const unsigned char* line, const unsigned char* prev, std::size_t linebytes) {
    // Needs a real `prev`; `filter_scanline` turns a null one into a plain copy.
    for (std::size_t i = 0; i < linebytes; ++i) out[i] = static_cast<unsigned char>(line[i] - prev[i]);
}

void apply_average(unsigned char* out, const unsigned char* line, const unsigned char* prev,
                    std::size_t linebytes, std::size_t bytewidth) {
    std::size_t i = 0;
    if (prev == nullptr) {
        for (; i < bytewidth && i < linebytes; ++i) out[i] = line[i];
        // With the row above read as zero, the prediction is just half the left byte.
        for (; i < linebytes; ++i) out[i] = static_cast<unsigned char>(line[i] - (line[i - bytewidth] >> 1));
        return;
    }
    for (; i < bytewidth && i < linebytes; ++i) out[i] = static_cast<unsigned char>(line[i] - (prev[i] >> 1));
    for (; i < linebytes; ++i) {
        // The sum is taken in `int`, so 200 + 100 gives 150, not a wrapped 8-bit value.
        out[i] = static_cast<unsigned char>(line[i] - ((line[i - bytewidth] + prev[i]) >> 1));
    }
}

void apply_paeth(unsigned char* out, const unsigned char* line, const unsigned char* prev, std::size_t linebytes,
                  std::size_t bytewidth) {
    if (prev == nullptr) {
        // With the line above all zeros, Paeth always predicts the left neighbour.
        apply_sub(out, line, linebytes, bytewidth);
        return;
    }
    std::size_t i = 0;
    // Left and upper-left are zero here, so Paeth predicts the byte above and these bytes equal
    // Up.
    for (; i < bytewidth && i < linebytes; ++i) out[i] = static_cast<unsigned char>(line[i] - prev[i]);
    for (; i < linebytes; ++i) {
        out[i] = static_cast<unsigned char>(line[i] - paeth_predictor(line[i - bytewidth], prev[i], prev[i - bytewidth]));
    }
}

}  // namespace

filter_geometry make_filter_geometry(unsigned w, unsigned h, unsigned bpp) {
    filter_geometry g;
    // Saturating, so a huge width yields a `linebytes` of SIZE_MAX that makes later allocations
    // fail instead of wrapping to a small size. For w = 3 and bpp = 2, that is 6 bits, so 1 line
    // byte.
    std::size_t bits = saturating_mul(w, bpp);
    g.linebytes = bits == SIZE_MAX ? SIZE_MAX : bytes_for_bits(bits);
    // Sub-byte pixels compare with the previous byte; 24 bits give 3 and 48 bits give 6.
    g.bytewidth = bpp < 8 ? 1 : bytes_for_bits(bpp);
    g.h = h;
    return g;
}

void filter_scanline(unsigned char* out, const unsigned char* line, const unsigned char* prev, std::size_t linebytes,
                     std::size_t bytewidth, unsigned type) {
    switch (type) {
        case filter_none:
            std::memcpy(out, line, linebytes);
            return;
        case filter_sub:
            apply_sub(out, line, linebytes, bytewidth);
            return;
        case filter_up:
            // Subtracting a zero row changes nothing, so the line is copied as None.
            if (prev == nullptr) {
                std::memcpy(out, line, linebytes);
            } else {
                apply_up(out, line, prev, linebytes);
            }
            return;
        case filter_average:
            apply_average(out, line, prev, linebytes, bytewidth);
            return;
        case filter_paeth:
            apply_paeth(out, line, prev, linebytes, bytewidth);
            return;
        default:
            return;
    }
}

}  // namespace lodepng
