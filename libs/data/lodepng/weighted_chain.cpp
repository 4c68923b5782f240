#include "lodepng/weighted_chain.h"

#include <algorithm>
#include <cstring>

#include "lodepng/color_mode.h"
#include "lodepng/float_conversion.h"

namespace lodepng {

namespace {

// The costs of the chain, by `order_mode` - 5. Variants 1, 3 and 5 weigh the candidate's own
// R, G, B (not their steps): they gather entries by colour while the alpha step keeps
// translucent entries together.
enum chain_variant : unsigned {
    own_colour_weighted_alpha = 0,  // mode 5
    nested_steps = 1,               // mode 6
    own_colour = 2,                 // modes 7 and 9
    nested_weighted_steps = 3,      // mode 8
};
constexpr unsigned first_chain_mode = 5;

float squared_step(const unsigned char* current, const unsigned char* candidate, int channel) {
    int d = static_cast<int>(candidate[channel]) - static_cast<int>(current[channel]);
    return static_cast<float>(d * d);
}

std::uint32_t chain_cost(unsigned variant, const unsigned char* current, const unsigned char* e,
                         const palette_order_settings& w) {
    const float r = e[0], g = e[1], b = e[2];
    const float dr = squared_step(current, e, 0), dg = squared_step(current, e, 1);
    const float db = squared_step(current, e, 2), da = squared_step(current, e, 3);
    // Each truncation of the nested forms is a step of its own: its result, an integer, is
    // what the next sum adds.
    auto t = [](float value) { return static_cast<float>(truncate_to_u32(value)); };
    switch (variant) {
        case own_colour_weighted_alpha:
            return truncate_to_u32((w.weight3 * da + r) + (w.weight0 * b + w.weight1 * g));
        case nested_steps:
            return truncate_to_u32(w.weight3 * da + t(w.weight2 * dr + t(db + w.weight1 * dg)));
        case nested_weighted_steps:
            return truncate_to_u32(w.weight3 * da + t(w.weight2 * dr + t(w.weight1 * dg + t(w.weight0 * db))));
        default:
            return truncate_to_u32((da + w.weight0 * b) + (w.weight1 * g + w.weight2 * r));
    }
}

}  // namespace

void order_by_weighted_chain(unsigned char* palette, std::size_t n, std::uint32_t pixel_count,
                             const palette_order_settings& order) {
    n = std::min(n, max_palette_entries);
    const unsigned variant = order.order_mode - first_chain_mode;
    // Small images start from transparent white, so that their translucent entries come first.
    const unsigned char start_alpha = pixel_count < weighted_chain_opaque_start_pixels ? 0 : 255;
    unsigned char current[palette_entry_bytes] = {255, 255, 255, start_alpha};
    for (std::size_t p = 0; p < n; ++p) {
        std::uint32_t best = UINT32_MAX;
        std::size_t choice = p;
        for (std::size_t q = p; q < n; ++q) {
            std::uint32_t c = chain_cost(variant, current, palette + q * palette_entry_bytes, order);
            if (c < best) {
                best = c;
                choice = q;
            }
        }
        unsigned char* at_p = palette + p * palette_entry_bytes;
        unsigned char* chosen = palette + choice * palette_entry_bytes;
        std::swap_ranges(at_p, at_p + palette_entry_bytes, chosen);
        std::memcpy(current, at_p, palette_entry_bytes);
    }
}

}  // namespace lodepng
