#include "lodepng/auto_color.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "lodepng/error_numbers.h"

namespace lodepng {

namespace {

// At or below this many pixels a key costs more in tRNS than an alpha channel saves: a tiny
// image keeps its transparent colour as alpha.
constexpr std::uint64_t key_pixel_limit = 49;
// A palette needs more pixels than this, and at least two per colour, to pay for its PLTE.
constexpr std::uint64_t palette_pixel_minimum = 9;
constexpr std::uint64_t pixels_per_palette_colour = 2;

unsigned palette_bits(unsigned colours) {
    if (colours <= 2) return 1;
    if (colours <= 4) return 2;
    if (colours <= 16) return 4;
    return 8;
}

unsigned set_palette(color_mode& mode, const color_stats& stats) {
    palette_clear(mode);
    for (unsigned i = 0; i < stats.numcolors; ++i) {
        const unsigned char* e = stats.palette + std::size_t{i} * palette_entry_bytes;
        if (unsigned error = palette_append(mode, e[0], e[1], e[2], e[3])) return error;
    }
    return error_none;
}

}  // namespace

unsigned choose_color_mode(color_mode& mode, const color_stats& stats, unsigned w, unsigned h) {
    const std::uint64_t pixels = std::uint64_t{w} * h;
    unsigned alpha = stats.alpha;
    unsigned bits = stats.bits;
    if (stats.key != 0 && pixels <= key_pixel_limit) {
        alpha = 1;
        bits = std::max(bits, 8u);
    }

    bool palette = stats.numcolors <= max_palette_entries &&
                   pixels >= pixels_per_palette_colour * stats.numcolors && pixels > palette_pixel_minimum &&
                   bits <= 8;
    mode.key_defined = 0;
    mode.key_r = mode.key_g = mode.key_b = 0;
    if (palette) {
        mode.colortype = color_palette;
        mode.bitdepth = palette_bits(stats.numcolors);
        return set_palette(mode, stats);
    }

    mode.bitdepth = bits;
    if (alpha != 0) {
        mode.colortype = stats.colored != 0 ? color_rgba : color_grey_alpha;
        return error_none;
    }
    mode.colortype = stats.colored != 0 ? color_rgb : color_grey;
    if (stats.key != 0) {
        const unsigned mask = (1u << bits) - 1;
        mode.key_defined = 1;
        mode.key_r = stats.key_r & mask;
        mode.key_g = stats.key_g & mask;
        mode.key_b = stats.key_b & mask;
    }
    return error_none;
}

}  // namespace lodepng
