/*
 * Dispatches palette reordering by mode range to the co-occurrence, weighted-chain or key-sort
 * orderings, each rewriting the first n entries in place. Alongside this it counts an image's
 * distinct colours and handles mode 36, which recolours the transparent entry and the transparent
 * pixels instead of reordering.
 */
#include "lodepng/palette_order.h"

#include <algorithm>
#include <cstring>

#include "lodepng/color_set.h"
#include "lodepng/cooccurrence_order.h"
#include "lodepng/error_numbers.h"
#include "lodepng/palette_keys.h"
#include "lodepng/weighted_chain.h"

namespace lodepng {

namespace {

constexpr unsigned first_weighted_chain_mode = 5;
constexpr unsigned last_weighted_chain_mode = 9;

unsigned order_by_cooccurrence(unsigned char* palette, std::size_t n, const unsigned char* rgba, unsigned w,
                               unsigned h, const palette_order_settings& order) {
    const bool linear = order.order_mode >= first_linear_order_mode;
    // The variant is the mode's offset within its group, so the first mode of each group gives
    // variant 0.
    const unsigned variant = order.order_mode - (linear ? first_linear_order_mode : first_ring_order_mode);
    // The order is built in a separate table and copied back only on success, so a failing order
    // leaves the palette untouched.
    unsigned char ordered[palette_table_bytes];
    if (unsigned error = order_palette(rgba, palette, n, ordered, w, h, linear, variant,
                                       cooccurrence_post_pass(order.weight3))) {
        return error;
    }
    std::memcpy(palette, ordered, n * palette_entry_bytes);
    return error_none;
}

}  // namespace

std::size_t count_distinct_rgba8(const unsigned char* rgba, std::size_t pixel_count, std::size_t limit) {
    limit = std::min(limit, color_set::capacity);
    color_set colors;
    std::uint32_t previous = 0;
    // Counting stops as soon as `limit` colours are found, so the result never exceeds `limit`,
    // itself capped at the set's capacity.
    for (std::size_t i = 0; i < pixel_count && colors.size() < limit; ++i) {
        std::uint32_t value = rgba_value(rgba + 4 * i);
        // A pixel equal to the one before it skips the set lookup; with i > 0 the initial
        // `previous` of 0 never hides the first pixel.
        if (i > 0 && value == previous) continue;
        previous = value;
        colors.insert(value);
    }
    return colors.size();
}

unsigned order_palette_entries(color_mode& mode, std::size_t n, const unsigned char* rgba, unsigned w, unsigned h,
                               const palette_order_settings& order) {
    // Clamping to the palette size and the entry maximum keeps every read and write inside the
    // palette.
    n = std::min({n, mode.palettesize, max_palette_entries});
    const unsigned m = order.order_mode;
    if (mode.palette == nullptr || n <= min_colors_to_order || m == 0 || m == order_mode_transparent_entry) {
        return error_none;
    }
    if (m >= first_ring_order_mode && m <= last_cooccurrence_order_mode) {
        return order_by_cooccurrence(mode.palette, n, rgba, w, h, order);
    }
    if (m >= first_weighted_chain_mode && m <= last_weighted_chain_mode) {
        // The start colour depends on the image size as a 32-bit product, wrapping as it may.
        order_by_weighted_chain(mode.palette, n, w * h, order);
        return error_none;
    }
    order_by_keys(mode.palette, n, order);
    return error_none;
}

void give_transparent_entry_color(color_mode& mode, std::size_t n, unsigned char* rgba, std::size_t pixel_count) {
    n = std::min({n, mode.palettesize, max_palette_entries});
    if (mode.palette == nullptr || n < 2) return;
    unsigned char* palette = mode.palette;
    std::size_t t = 0;
    while (t < n && palette[t * palette_entry_bytes + 3] != 0) ++t;
    if (t == n) return;
    // With t = 2 and n = 5 the source is entry 3; with t = 4, the last, it is entry 3. Since n >=
    // 2, t - 1 exists whenever t is last.
    const unsigned char* source = palette + (t + 1 < n ? t + 1 : t - 1) * palette_entry_bytes;
    unsigned char* entry = palette + t * palette_entry_bytes;
    for (int c = 0; c < 3; ++c) entry[c] = static_cast<unsigned char>(source[c] == 0 ? 0 : source[c] - 1);
    for (std::size_t i = 0; i < pixel_count; ++i) {
        unsigned char* p = rgba + 4 * i;
        // Only the RGB bytes are overwritten; alpha stays 0.
        if (p[3] == 0) std::memcpy(p, entry, 3);
    }
}

}  // namespace lodepng
