// The PNG scanline filters in the encoding direction: one line of bytes becomes its filtered
// bytes for one of the five filter types (None, Sub, Up, Average, Paeth), the inverse of
// unfilter.h. Also the geometry every filter strategy shares: bytes per line and the distance
// to the left neighbour.
#pragma once

#include <cstddef>

#include "lodepng/unfilter.h"

namespace lodepng {

inline constexpr unsigned filter_type_count = 5;

// The byte layout of the rows a filter strategy works on: `linebytes` bytes per row (padded to
// whole bytes) and `bytewidth`, the distance in bytes to the left neighbour (at least 1).
struct filter_geometry {
    std::size_t linebytes = 0;
    std::size_t bytewidth = 1;
    unsigned h = 0;
};

// Geometry of a w x h image of `bpp` bits per pixel; `linebytes` saturates at SIZE_MAX.
[[nodiscard]] filter_geometry make_filter_geometry(unsigned w, unsigned h, unsigned bpp);

// Writes the `linebytes` filtered bytes of `line` for filter type 0..4 into `out`. `prev` is
// the unfiltered line above, null for the first line of an image or pass (read as zeros).
// A type above 4 writes nothing; callers check their types first.
void filter_scanline(unsigned char* out, const unsigned char* line, const unsigned char* prev,
                     std::size_t linebytes, std::size_t bytewidth, unsigned type);

}  // namespace lodepng
