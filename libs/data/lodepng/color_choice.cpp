#include "lodepng/color_choice.h"

#include <algorithm>
#include <cstring>

#include "lodepng/auto_color.h"
#include "lodepng/color_stats.h"
#include "lodepng/error_numbers.h"
#include "lodepng/palette_order.h"

namespace lodepng {

namespace {

bool is_rgba8(const color_mode& mode) { return mode.colortype == color_rgba && mode.bitdepth == 8; }

// Reorders the palette of the file's mode as `order` asks. `colors` is the number of distinct
// colours of the image when already known (the palette was made from it), else 0.
unsigned apply_palette_order(color_mode& file_mode, const color_mode& raw, encode_pixels& pixels, unsigned w, unsigned h,
                       const palette_order_settings& order, std::size_t colors) {
    if (order.order_mode == 0) return error_none;
    if (!is_rgba8(raw)) return error_order_needs_rgba8;
    const std::size_t pixel_count = static_cast<std::size_t>(w) * h;
    if (colors == 0) colors = count_distinct_rgba8(pixels.data(), pixel_count, max_palette_entries + 1);
    // A given palette may hold fewer entries than the image has colours: only entries that
    // exist take part.
    colors = std::min(colors, file_mode.palettesize);
    if (colors <= min_colors_to_order) return error_none;
    if (order.order_mode == order_mode_transparent_entry) {
        unsigned char* rgba = pixels.writable(pixel_count * 4);
        if (rgba == nullptr) return error_out_of_memory;
        give_transparent_entry_color(file_mode, colors, rgba, pixel_count);
        return error_none;
    }
    return order_palette_entries(file_mode, colors, pixels.data(), w, h, order);
}

}  // namespace

unsigned char* encode_pixels::writable(std::size_t size) {
    if (writable_ != nullptr) return writable_;
    if (!copy_.allocate(size)) return nullptr;
    std::memcpy(copy_.data(), data_, size);
    writable_ = copy_.data();
    data_ = copy_.data();
    return writable_;
}

unsigned choose_file_mode(LodePNGState& state, png_info& working, encode_pixels& pixels, unsigned w, unsigned h,
                          const palette_order_settings& order) {
    if (state.encoder.use_given_palette != 0) {
        if (working.color.colortype == color_palette) {
            if (unsigned error = apply_palette_order(working.color, state.info_raw, pixels, w, h, order, 0)) return error;
        }
    } else if (state.encoder.auto_convert != 0) {
        if (pixels.data() == nullptr) return error_pixels_too_short;
        color_stats stats;
        if (unsigned error = compute_color_stats(stats, pixels.data(), w, h, state.info_raw)) return error;
        if (state.encoder.colour_types_only != 0) {
            // Grey pixels then take the mode of a coloured image of as many colours: colour types
            // hold 8 bits per sample or more.
            stats.colored = 1;
            stats.bits = std::max(stats.bits, 8u);
        }
        if (unsigned error = choose_color_mode(working.color, stats, w, h)) return error;
        if (working.color.colortype == color_palette) {
            if (unsigned error = apply_palette_order(working.color, state.info_raw, pixels, w, h, order,
                                               working.color.palettesize)) {
                return error;
            }
        }
    } else {
        return error_none;
    }
    return color_mode_copy(state.output_mode, working.color);
}

unsigned grey_alpha_flag_for(bool& flag, const LodePNGState& state, const png_info& working,
                             const unsigned char* pixels, unsigned w, unsigned h) {
    flag = false;
    if (state.encoder.use_given_palette != 0 || state.encoder.auto_convert != 0) {
        // The mode just chosen is the image's own.
        flag = working.color.colortype == color_grey_alpha;
        return error_none;
    }
    const color_mode& file = working.color;
    if (state.encoder.clean_transparent == 0 || !is_rgba8(file) || file.key_defined != 0 || pixels == nullptr) {
        return error_none;
    }
    color_stats stats;
    if (unsigned error = compute_color_stats(stats, pixels, w, h, state.info_raw)) return error;
    color_mode own;
    if (unsigned error = choose_color_mode(own, stats, w, h)) return error;
    flag = own.colortype == color_grey_alpha;
    return error_none;
}

}  // namespace lodepng
