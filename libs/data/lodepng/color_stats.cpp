#include "lodepng/color_stats.h"

#include <algorithm>
#include <cstddef>

#include "lodepng/color_convert.h"
#include "lodepng/color_set.h"
#include "lodepng/error_numbers.h"

namespace lodepng {

namespace {

// Pixels are read in blocks of this many into an RGBA buffer, so that every mode goes through
// the one loop of 8-bit RGBA pixels.
constexpr std::size_t block_pixels = 1024;

unsigned color_limit(const color_mode& mode) {
    switch (bits_per_pixel(mode)) {
        case 1: return 2;
        case 2: return 4;
        case 4: return 16;
        case 8: return 256;
        default: return 257;
    }
}

// The grey depth that keeps the 8-bit value v: 0 and 255 fit 1 bit, the multiples of 85 (the
// 2-bit values scaled up) 2 bits, the multiples of 17 4 bits.
unsigned grey_bits_needed(unsigned v) {
    if (v == 0 || v == 255) return 1;
    if (v % 85 == 0) return 2;
    if (v % 17 == 0) return 4;
    return 8;
}

// The transparency rules shared by the 8-bit and the 16-bit scan; `opaque` is the largest
// alpha value of the scan's samples.
template <typename sample>
struct transparency_scan {
    color_stats& stats;
    sample opaque;
    sample key_r = 0, key_g = 0, key_b = 0;

    void need_alpha() {
        stats.alpha = 1;
        stats.bits = std::max(stats.bits, 8u);
    }
    bool is_key(sample r, sample g, sample b) const { return r == key_r && g == key_g && b == key_b; }

    void pixel(sample r, sample g, sample b, sample a) {
        if (a != 0 && a != opaque) {
            need_alpha();
        } else if (a == 0) {
            if (stats.key == 0 && stats.alpha == 0) {
                stats.key = 1;
                key_r = r;
                key_g = g;
                key_b = b;
            } else if (stats.key != 0 && !is_key(r, g, b)) {
                need_alpha();
            }
        } else if (stats.key != 0 && is_key(r, g, b)) {
            need_alpha();
        }
    }
    // A key may only make invisible pixels transparent: a visible pixel of the key's colour,
    // even one seen before the key was found, needs the alpha channel.
    void recheck(sample r, sample g, sample b, sample a) {
        if (a != 0 && is_key(r, g, b)) need_alpha();
    }
};

// Calls visit(p) for every pixel as 8-bit RGBA bytes p, block by block.
template <typename visitor>
void for_each_rgba8(const unsigned char* pixels, std::size_t count, const color_mode& mode, visitor&& visit) {
    if (mode.colortype == color_rgba && mode.bitdepth == 8) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!visit(pixels + 4 * i)) return;
        }
        return;
    }
    unsigned char block[block_pixels * 4];
    for (std::size_t start = 0; start < count; start += block_pixels) {
        std::size_t n = std::min(block_pixels, count - start);
        for (std::size_t i = 0; i < n; ++i) {
            unsigned char* p = block + 4 * i;
            get_pixel_color_rgba8(&p[0], &p[1], &p[2], &p[3], pixels, start + i, mode);
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!visit(block + 4 * i)) return;
        }
    }
}

// True when some 16-bit sample has a low byte that differs from its high byte.
bool has_true_16_bit_samples(const unsigned char* pixels, unsigned w, unsigned h, const color_mode& mode) {
    std::size_t bytes = raw_image_size(w, h, mode);
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        if (pixels[i] != pixels[i + 1]) return true;
    }
    return false;
}

void scan_16_bit(color_stats& stats, const unsigned char* pixels, std::size_t count, const color_mode& mode) {
    stats.bits = 16;
    transparency_scan<unsigned short> scan{stats, 65535};
    unsigned short r, g, b, a;
    for (std::size_t i = 0; i < count; ++i) {
        get_pixel_color_rgba16(&r, &g, &b, &a, pixels, i, mode);
        if (r != g || r != b) stats.colored = 1;
        scan.pixel(r, g, b, a);
    }
    if (stats.key != 0 && stats.alpha == 0) {
        for (std::size_t i = 0; i < count && stats.alpha == 0; ++i) {
            get_pixel_color_rgba16(&r, &g, &b, &a, pixels, i, mode);
            scan.recheck(r, g, b, a);
        }
    }
    stats.key_r = scan.key_r;
    stats.key_g = scan.key_g;
    stats.key_b = scan.key_b;
}

void scan_8_bit(color_stats& stats, const unsigned char* pixels, std::size_t count, const color_mode& mode) {
    const unsigned limit = color_limit(mode);
    transparency_scan<unsigned char> scan{stats, 255};
    color_set colors;
    std::uint32_t previous = 0;
    bool first = true;
    for_each_rgba8(pixels, count, mode, [&](const unsigned char* p) {
        std::uint32_t value = rgba_value(p);
        // Every rule below gives the same answer for a repeated pixel.
        if (!first && value == previous) return true;
        first = false;
        previous = value;
        unsigned char r = p[0], g = p[1], b = p[2], a = p[3];
        if (stats.bits < 8) stats.bits = std::max(stats.bits, grey_bits_needed(r));
        if (stats.colored == 0 && (r != g || r != b)) {
            stats.colored = 1;
            stats.bits = std::max(stats.bits, 8u);
        }
        scan.pixel(r, g, b, a);
        if (stats.numcolors < limit && colors.insert(value)) {
            if (stats.numcolors < max_palette_entries) {
                std::copy(p, p + 4, stats.palette + stats.numcolors * palette_entry_bytes);
            }
            ++stats.numcolors;
        }
        // Once colour, alpha, the count and the depth are settled, nothing can change any more
        // (the key only changes while there is no alpha).
        return !(stats.colored != 0 && stats.alpha != 0 && stats.numcolors >= limit);
    });
    if (stats.key != 0 && stats.alpha == 0) {
        for_each_rgba8(pixels, count, mode, [&](const unsigned char* p) {
            scan.recheck(p[0], p[1], p[2], p[3]);
            return stats.alpha == 0;
        });
    }
    // Key samples are kept at 16 bits; an 8-bit value v widens to v * 257 (its byte twice).
    stats.key_r = static_cast<std::uint16_t>(scan.key_r * 257u);
    stats.key_g = static_cast<std::uint16_t>(scan.key_g * 257u);
    stats.key_b = static_cast<std::uint16_t>(scan.key_b * 257u);
}

}  // namespace

unsigned compute_color_stats(color_stats& stats, const unsigned char* pixels, unsigned w, unsigned h,
                             const color_mode& mode) {
    stats = color_stats{};
    std::size_t count = static_cast<std::size_t>(w) * h;
    if (pixels == nullptr || count == 0) return error_none;
    if (mode.bitdepth == 16 && has_true_16_bit_samples(pixels, w, h, mode)) {
        scan_16_bit(stats, pixels, count, mode);
    } else {
        scan_8_bit(stats, pixels, count, mode);
    }
    return error_none;
}

}  // namespace lodepng
