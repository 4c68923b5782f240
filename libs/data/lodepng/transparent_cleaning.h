// Transparent-pixel cleaning: a pixel whose alpha is 0 is invisible whatever its colour, so
// while a filter strategy tries the filter types of a line it may give every fully transparent
// pixel the colour that the filter type predicts there. The pixel's filtered colour bytes then
// become zero and compress well; the decoded image differs from the input only in the colour of
// fully transparent pixels. Visible pixels and every alpha byte are never changed.
//
// Two rules decide whether and how a strategy cleans: the RGBA rule (8-bit RGBA without a
// colour key, whole 4-byte pixels) for the heuristic and zlib-trial strategies, and the
// scanline rule (grey+alpha or RGBA of 8 or 16 bits) for the pair trials. The routines work only
// on the lines they are given and cannot fail.
#pragma once

#include <cstddef>

#include "lodepng/color_mode.h"

namespace lodepng {

// Cleans the RGBA 8-bit `line` in place for filter type 1..4, pixels left to right (so the left
// neighbour is already cleaned). `above` is the cleaned line above, null for the first line.
// Sub and Paeth clean only when `grey_alpha_flag` is set (the file is written as grey+alpha).
void clean_transparent_rgba(unsigned char* line, const unsigned char* above, std::size_t linebytes, unsigned type,
                            bool grey_alpha_flag);

// Cleans `line` in place for filter type 1..4 for pixels of `bytewidth` bytes whose bytes from
// `alpha_offset` on hold the alpha sample; a pixel is transparent when all of them are 0. The
// first pixel takes its left neighbour from the first visible pixel of the line. `above` is
// never null (a line of zeros above the first line). Type 0, or a line shorter than one pixel,
// changes nothing.
void clean_transparent_scanline(unsigned char* line, const unsigned char* above, std::size_t linebytes,
                                std::size_t bytewidth, std::size_t alpha_offset, unsigned type);

enum class cleaning_rule { none, rgba, scanline };

// How one filter stage cleans: its rule, the offset of the alpha sample in a pixel (scanline
// rule) and the grey-alpha flag of the encode (RGBA rule).
struct cleaning {
    cleaning_rule rule = cleaning_rule::none;
    std::size_t alpha_offset = 0;
    bool grey_alpha_flag = false;
};

// The RGBA rule applies when cleaning is on and `mode` is 8-bit RGBA without a colour key.
[[nodiscard]] bool rgba_rule_applies(const color_mode& mode, bool clean_transparent);
// The scanline rule applies when cleaning is on and `mode` is grey+alpha or RGBA whose bit
// depth is a multiple of 8.
[[nodiscard]] bool scanline_rule_applies(const color_mode& mode, bool clean_transparent);

// One step of the cleaning protocol: `line` (a fresh copy of the unchanged line) is cleaned for
// filter type `type` against the cleaned line above. Under the RGBA rule type 0 turns every
// transparent pixel into 0, 0, 0, 0; under the scanline rule type 0 leaves the line as it is.
// Under the scanline rule `above` must not be null.
void clean_for_type(const cleaning& how, unsigned char* line, const unsigned char* above, std::size_t linebytes,
                    std::size_t bytewidth, unsigned type);

}  // namespace lodepng
