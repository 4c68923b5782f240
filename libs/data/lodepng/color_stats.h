// Colour statistics of an image: whether it is grey, whether its fully transparent pixels can
// be told by one colour key or it needs an alpha channel, how many distinct colours it has (up
// to one more than a palette holds) and how many bits per sample keep every value. The
// automatic colour choice (auto_color.h) turns them into the smallest colour mode of the file.
// Owns nothing beyond one call; never prints or throws.
#pragma once

#include <cstdint>

#include "lodepng/color_mode.h"

namespace lodepng {

struct color_stats {
    unsigned colored = 0;  // 1: some pixel has R != G or R != B
    unsigned key = 0;      // 1: the fully transparent pixels can be expressed by a colour key
    std::uint16_t key_r = 0, key_g = 0, key_b = 0;  // the key as 16-bit samples (8-bit ones * 257)
    unsigned alpha = 0;      // 1: the image needs an alpha channel
    unsigned numcolors = 0;  // distinct RGBA colours counted, at most the limit of the mode
    unsigned char palette[palette_table_bytes] = {};  // the first 256 of them, in order of first appearance
    unsigned bits = 1;       // bits per sample needed: 1, 2, 4, 8 or 16
};

// Fills `stats` from the w x h raw pixels in `mode`. A 16-bit image whose samples all repeat
// their high byte in the low one counts as 8-bit; a truly 16-bit one gets `bits` 16 and no
// colours. The colour count stops at 2, 4 or 16 colours for modes of 1, 2 or 4 bits per pixel,
// at 256 for 8 bits and at 257 (meaning "more than a palette holds") above. Returns 0.
[[nodiscard]] unsigned compute_color_stats(color_stats& stats, const unsigned char* pixels, unsigned w, unsigned h,
                                           const color_mode& mode);

}  // namespace lodepng
