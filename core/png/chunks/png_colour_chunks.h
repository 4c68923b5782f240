// Chunks whose bytes are written in terms of the image's colour type, bit depth or palette
// (bKGD, sBIT, hIST). When the optimised file has another colour layout than the input, such
// a chunk copied unchanged would describe the wrong colours, so it is rewritten for the new
// layout, or dropped when it cannot be said there. Pure functions; nothing prints or throws.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/png/chunks/png_chunk_walk.h"
#include "lodepng/color_mode.h"

// Colour type, bit depth and palette (R, G, B, A per entry; tRNS folded in) of one PNG file.
struct png_colour_layout {
    unsigned colortype = lodepng::color_rgba;
    unsigned bitdepth = 8;
    std::vector<std::array<unsigned char, 4>> palette;
};

[[nodiscard]] png_colour_layout colour_layout_of(const lodepng::color_mode& mode);
// Read from the IHDR, PLTE and tRNS chunks of a file; empty when it has no valid IHDR.
[[nodiscard]] std::optional<png_colour_layout> colour_layout_of(std::span<const unsigned char> file);

// True for the chunk types whose content depends on the colour layout.
[[nodiscard]] bool depends_on_colour_layout(const png_chunk& chunk);

// The colour a bKGD chunk names, as 8-bit R, G, B (its palette entry, or its samples taken to 8
// bits as the decoder takes the pixels); empty when the chunk is malformed for `from`.
[[nodiscard]] std::optional<std::array<unsigned char, 3>> background_colour(const png_chunk& chunk,
                                                                         const png_colour_layout& from);

// The data of `chunk` (one of those types) rewritten for `to`, the layout of the new file;
// empty when it cannot be expressed there or is malformed, and the chunk is to be dropped.
[[nodiscard]] std::optional<std::vector<unsigned char>> translate_colour_chunk(const png_chunk& chunk,
                                                                               const png_colour_layout& from,
                                                                               const png_colour_layout& to);
