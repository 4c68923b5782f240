// Filter-type extraction: reads the filter-type byte of every scanline out of a PNG held in
// memory, without unfiltering or converting the pixels, so that a re-encode can filter exactly
// as an earlier file did (`predefined_filters` with filter strategy 6). The IDAT data is
// inflated with the decoder's bounded inflate; chunk CRCs are not checked. Returns 0 on
// success and 1 on any failure; owns nothing beyond the call, never prints or throws.
#pragma once

#include <cstddef>
#include <vector>

namespace lodepng {

// One list for a plain image, seven (one per Adam7 pass, empty for a pass without pixels) for an
// interlaced one; each holds the filter type of every scanline of its image or pass, top to
// bottom. On failure `lists` is left as it was.
[[nodiscard]] unsigned get_filter_types_interlaced(std::vector<std::vector<unsigned char>>& lists,
                                                   const std::vector<unsigned char>& png);

// One filter type per image row. A plain image's list of every scanline replaces `out`. An
// interlaced image appends rows 0 .. rows - 1 to `out`: each even row the type of its scanline
// in pass 6 and each odd row that of pass 7, the two passes that hold every row; a row without
// such a scanline (the even rows of an image one pixel wide) gets 0, None. On failure `out` is
// left as it was.
[[nodiscard]] unsigned get_filter_types(std::vector<unsigned char>& out, const std::vector<unsigned char>& png,
                                        std::size_t rows);

}  // namespace lodepng
