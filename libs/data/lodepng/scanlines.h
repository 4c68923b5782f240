// From inflated scanlines to the raw image of the file's colour mode: unfiltering, removal of
// row padding below 8 bits per pixel, and the Adam7 scatter for interlaced images.
#pragma once

#include <cstddef>

#include "lodepng/color_mode.h"

namespace lodepng {

// `in` holds exactly `filtered_image_size` bytes for the image and is used as scratch space;
// `out` holds the zero-filled raw image (`raw_image_size` of `info.color`). Returns 0, 31 for a
// colour mode without pixels, or 36 for a bad filter type.
[[nodiscard]] unsigned post_process_scanlines(unsigned char* out, unsigned char* in, unsigned w, unsigned h,
                                              const png_info& info);

}  // namespace lodepng
