// PNG fixtures for the engine's end-to-end tests: a corpus of small files of every colour type
// and bit depth, with palettes and colour keys, alpha of every kind, interlaced, 1 x 1 and
// long thin images, text and time chunks, and an embedded colour profile, all written by
// libpng; and a few building blocks for files with chosen chunks.
#pragma once

#include <string>
#include <vector>

#include "tests/lodepng/png_builder.h"

namespace png_corpus {

using png_builder::bytes;

struct named_file {
    std::string name;
    bytes content;
};

[[nodiscard]] std::vector<named_file> corpus();

// A zlib stream of `raw` in stored (uncompressed) blocks: any real encode of it is smaller.
[[nodiscard]] bytes stored_zlib(const bytes& raw);

// An RGB 8-bit image of w x h pixels whose IDAT holds stored (uncompressed) blocks, so any
// real encode is smaller; `extra` chunks go right after IHDR, `after_data` after the IDAT.
[[nodiscard]] bytes stored_rgb_png(unsigned w, unsigned h, const std::vector<bytes>& extra = {},
                                   const std::vector<bytes>& after_data = {});

// The same with a 4-entry palette (PLTE after the `extra` chunks, `between` after PLTE).
[[nodiscard]] bytes stored_palette_png(unsigned w, unsigned h, const std::vector<bytes>& extra,
                                       const std::vector<bytes>& between, const std::vector<bytes>& after_data = {});

// An iCCP chunk holding `profile`, zlib-compressed.
[[nodiscard]] bytes iccp_chunk(const bytes& profile);
// Little CMS's sRGB profile, and an RGB profile with linear tone curves (gamma 1.0).
[[nodiscard]] bytes srgb_profile();
[[nodiscard]] bytes linear_rgb_profile();

}  // namespace png_corpus
