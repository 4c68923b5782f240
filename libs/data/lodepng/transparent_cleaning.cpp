/*
 * Rewrites the colour bytes of fully transparent pixels with the value that a filter type predicts
 * from neighbours that are already cleaned, so that those filtered colour bytes come out as zero.
 * The RGBA rule walks 4-byte pixels with alpha in the last byte and treats a missing left or upper
 * neighbour as an image edge. The scanline rule handles any whole-byte pixel width, with a
 * multi-byte alpha sample, against a line above that is never null. clean_for_type chooses between
 * the two from the `cleaning` value that the two rule checks help fill. Pixels must go left to
 * right, because each prediction reads the left neighbour as already rewritten.
 */
#include "lodepng/transparent_cleaning.h"

#include "lodepng/unfilter.h"

namespace lodepng {

namespace {

// An 8-bit RGBA pixel is four bytes with alpha last, so only the first three bytes are colour.
constexpr std::size_t rgba_bytes = 4;
constexpr std::size_t rgba_alpha = 3;
constexpr std::size_t rgb_samples = 3;

void set_rgb(unsigned char* pixel, unsigned char r, unsigned char g, unsigned char b) {
    pixel[0] = r;
    pixel[1] = g;
    pixel[2] = b;
}

// The whole pixel becomes 0, 0, 0, 0: its alpha is 0 already, so only the colour changes.
void zero_pixel(unsigned char* pixel) { set_rgb(pixel, 0, 0, 0); }

// A null neighbour marks the left edge or the first line; Sub or Up with that neighbour missing
// predicts 0, so the colour becomes 0.
void clean_rgba_pixel(unsigned char* p, const unsigned char* left, const unsigned char* up,
                      const unsigned char* up_left, unsigned type) {
    switch (type) {
        case filter_sub:
            if (left == nullptr) {
                zero_pixel(p);
            } else {
                set_rgb(p, left[0], left[1], left[2]);
            }
            return;
        case filter_up:
            if (up == nullptr) {
                zero_pixel(p);
            } else {
                set_rgb(p, up[0], up[1], up[2]);
            }
            return;
        case filter_average:
            if (left == nullptr && up == nullptr) {
                zero_pixel(p);
            } else if (left == nullptr) {
                // The missing left neighbour counts as 0, so an up byte of 201 gives 100.
                for (std::size_t c = 0; c < rgb_samples; ++c) p[c] = static_cast<unsigned char>(up[c] >> 1);
            } else if (up == nullptr) {
                for (std::size_t c = 0; c < rgb_samples; ++c) p[c] = static_cast<unsigned char>(left[c] >> 1);
            } else {
                // The sum is taken in int before the shift, so 200 and 100 give 150 without
                // wrapping.
                for (std::size_t c = 0; c < rgb_samples; ++c) p[c] = static_cast<unsigned char>((left[c] + up[c]) >> 1);
            }
            return;
        case filter_paeth:
            if (up == nullptr) {
                // With no line above, Paeth's b and c are 0 and it predicts the left neighbour,
                // exactly as Sub does.
                clean_rgba_pixel(p, left, nullptr, nullptr, filter_sub);
            } else if (left == nullptr) {
                // With left and upper-left both 0, p equals up, so pb is 0 and Paeth picks up.
                set_rgb(p, up[0], up[1], up[2]);
            } else {
                // Here x is above 0 and `above` is set, so up_left is not null.
                for (std::size_t c = 0; c < rgb_samples; ++c) p[c] = paeth_predictor(left[c], up[c], up_left[c]);
            }
            return;
        default:
            return;
    }
}

// All bytes from alpha_offset to the end of the pixel must be 0, so a 16-bit alpha counts as
// transparent only when both of its bytes are 0.
bool alpha_zero(const unsigned char* pixel, std::size_t alpha_offset, std::size_t bytewidth) {
    for (std::size_t i = alpha_offset; i < bytewidth; ++i) {
        if (pixel[i] != 0) return false;
    }
    return true;
}

// The first pixel has no left neighbour; the first visible pixel of the line stands in for it,
// or the pixel itself when the whole line is transparent.
void clean_first_scanline_pixel(unsigned char* line, const unsigned char* above, std::size_t linebytes,
                                std::size_t bytewidth, std::size_t alpha_offset, unsigned type) {
    // The pixel itself is the fallback when the scan below finds no visible pixel.
    const unsigned char* visible = line;
    // The scan stops at the first visible pixel; bytes after the last whole pixel are ignored.
    for (std::size_t x = 0; x + bytewidth <= linebytes; x += bytewidth) {
        if (!alpha_zero(line + x, alpha_offset, bytewidth)) {
            visible = line + x;
            break;
        }
    }
    // Only the colour bytes in front of the alpha sample are rewritten.
    for (std::size_t i = 0; i < alpha_offset; ++i) {
        switch (type) {
            case filter_sub: line[i] = visible[i]; break;
            case filter_up: line[i] = above[i]; break;
            // The left neighbour counts as 0 here, so only half the byte above remains.
            case filter_average: line[i] = static_cast<unsigned char>(above[i] >> 1); break;
            case filter_paeth: line[i] = visible[i] < above[i] ? visible[i] : above[i]; break;
            default: break;
        }
    }
}

// a is the left byte, b the byte above and c the upper-left byte; every type other than 1 to 3
// falls to Paeth, because callers pass only types 1 to 4.
unsigned char scanline_prediction(unsigned char a, unsigned char b, unsigned char c, unsigned type) {
    switch (type) {
        case filter_sub: return a;
        case filter_up: return b;
        case filter_average: return static_cast<unsigned char>((a + b) >> 1);
        default: return paeth_predictor(a, b, c);
    }
}

}  // namespace

void clean_transparent_rgba(unsigned char* line, const unsigned char* above, std::size_t linebytes, unsigned type,
                            bool grey_alpha_flag) {
    // Type 0 and unknown types leave the line unchanged.
    if (type < filter_sub || type > filter_paeth) return;
    // Sub and Paeth clean only when the encode writes grey+alpha; Up and Average always clean.
    if ((type == filter_sub || type == filter_paeth) && !grey_alpha_flag) return;
    for (std::size_t x = 0; x + rgba_bytes <= linebytes; x += rgba_bytes) {
        unsigned char* p = line + x;
        // Visible pixels are skipped, and the alpha byte is never written.
        if (p[rgba_alpha] != 0) continue;
        const unsigned char* left = x == 0 ? nullptr : p - rgba_bytes;
        const unsigned char* up = above == nullptr ? nullptr : above + x;
        const unsigned char* up_left = above == nullptr || x == 0 ? nullptr : above + x - rgba_bytes;
        clean_rgba_pixel(p, left, up, up_left, type);
    }
}

void clean_transparent_scanline(unsigned char* line, const unsigned char* above, std::size_t linebytes,
                                std::size_t bytewidth, std::size_t alpha_offset, unsigned type) {
    if (type < filter_sub || type > filter_paeth || linebytes < bytewidth) return;
    if (alpha_zero(line, alpha_offset, bytewidth)) {
        clean_first_scanline_pixel(line, above, linebytes, bytewidth, alpha_offset, type);
    }
    for (std::size_t x = bytewidth; x + bytewidth <= linebytes; x += bytewidth) {
        unsigned char* p = line + x;
        if (!alpha_zero(p, alpha_offset, bytewidth)) continue;
        for (std::size_t i = 0; i < alpha_offset; ++i) {
            // p[i - bytewidth] is the left pixel, which is already cleaned; `above` is read
            // without a check, which is why it must not be null.
            p[i] = scanline_prediction(p[i - bytewidth], above[x + i], above[x + i - bytewidth], type);
        }
    }
}

// The colour key must be undefined, and the pixel must be 8-bit RGBA so that it is exactly four
// bytes.
bool rgba_rule_applies(const color_mode& mode, bool clean_transparent) {
    return clean_transparent && mode.colortype == color_rgba && mode.bitdepth == 8 && mode.key_defined == 0;
}

// A bit depth that is a multiple of 8 keeps every sample on whole bytes.
bool scanline_rule_applies(const color_mode& mode, bool clean_transparent) {
    return clean_transparent && mode.bitdepth % 8 == 0 &&
           (mode.colortype == color_grey_alpha || mode.colortype == color_rgba);
}

void clean_for_type(const cleaning& how, unsigned char* line, const unsigned char* above, std::size_t linebytes,
                    std::size_t bytewidth, unsigned type) {
    switch (how.rule) {
        case cleaning_rule::rgba:
            // Under the RGBA rule, type 0 still zeroes the colour of each transparent pixel, so
            // those bytes become 0, 0, 0, 0.
            if (type == filter_none) {
                for (std::size_t x = 0; x + rgba_bytes <= linebytes; x += rgba_bytes) {
                    if (line[x + rgba_alpha] == 0) zero_pixel(line + x);
                }
            } else {
                clean_transparent_rgba(line, above, linebytes, type, how.grey_alpha_flag);
            }
            return;
        case cleaning_rule::scanline:
            // Type 0 reaches the type check of clean_transparent_scanline and returns with no
            // change.
            clean_transparent_scanline(line, above, linebytes, bytewidth, how.alpha_offset, type);
            return;
        case cleaning_rule::none:
            return;
    }
}

}  // namespace lodepng
