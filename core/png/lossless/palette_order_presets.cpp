#include "core/png/lossless/palette_order_presets.h"

namespace {

// How a preset treats the three words of the record.
enum class word_rule : std::uint8_t {
    keep,          // all three as the caller left them
    set_all,       // yuv_keys_off, descending, alpha_rule := the row's values
    yuv_keys_only  // yuv_keys_off := 0, the other two kept
};

// How a preset treats the four weights.
enum class weight_rule : std::uint8_t {
    from_context,   // copy the context's palette-order weights
    keep,           // as the caller left them
    keep_by_level,  // as the caller left them, then weight3 by the effort level
};

// One row per range of presets; `first_mode` is the ordering mode of the range's first preset
// and the mode grows by one per preset inside a range.
struct preset_row {
    std::uint8_t first_preset;
    std::uint8_t last_preset;
    std::uint8_t first_mode;
    word_rule words;
    std::uint8_t descending;
    std::uint8_t alpha_rule;
    weight_rule weights;
};

// Ordering modes: 1 key sort, 2 nearest-neighbour chain, 3 weighted key chain, 4 translucent
// first, 5..9 weighted chains, 10..35 co-occurrence orders (22 and below, 23 and above with
// different chain rules). Indexed by range, ascending presets; numbers above 66 take the last.
constexpr preset_row preset_rows[] = {
    {0, 0, 0, word_rule::keep, 0, 0, weight_rule::from_context},
    {1, 1, 4, word_rule::keep, 0, 0, weight_rule::from_context},
    {2, 2, 2, word_rule::keep, 0, 0, weight_rule::from_context},
    {3, 7, 5, word_rule::keep, 0, 0, weight_rule::from_context},
    {8, 8, 1, word_rule::set_all, 0, 0, weight_rule::from_context},
    {9, 9, 2, word_rule::keep, 0, 0, weight_rule::from_context},
    {10, 10, 3, word_rule::set_all, 1, 0, weight_rule::from_context},
    {11, 11, 3, word_rule::set_all, 0, 2, weight_rule::from_context},
    {12, 12, 3, word_rule::set_all, 1, 2, weight_rule::from_context},
    {13, 13, 3, word_rule::set_all, 0, 0, weight_rule::from_context},
    {14, 14, 3, word_rule::yuv_keys_only, 0, 0, weight_rule::from_context},
    {15, 15, 10, word_rule::yuv_keys_only, 0, 0, weight_rule::from_context},
    {16, 27, 11, word_rule::yuv_keys_only, 0, 0, weight_rule::keep},
    {28, 40, 10, word_rule::yuv_keys_only, 0, 0, weight_rule::keep_by_level},
    {41, 53, 23, word_rule::yuv_keys_only, 0, 0, weight_rule::keep},
    {54, 66, 23, word_rule::yuv_keys_only, 0, 0, weight_rule::keep_by_level},
    {67, 255, 3, word_rule::yuv_keys_only, 0, 0, weight_rule::keep},
};

constexpr bool rows_cover_every_preset() {
    unsigned next = 0;
    for (const preset_row& row : preset_rows) {
        if (row.first_preset != next || row.last_preset < row.first_preset) return false;
        next = row.last_preset + 1u;
    }
    return next == 256;
}
static_assert(rows_cover_every_preset());

// The co-occurrence post-pass level in weight3: stronger passes only at the higher efforts,
// where their time is spent. A level not given counts as above every tested one.
float post_pass_level(std::uint8_t png_level) {
    constexpr float low_efforts = 22;
    constexpr float level_five = 23;
    constexpr float highest = 24;
    if (png_level <= 4) return low_efforts;
    if (png_level == 5) return level_five;
    return highest;
}

const preset_row& row_of(std::uint8_t preset) {
    for (const preset_row& row : preset_rows)
        if (preset <= row.last_preset) return row;
    return preset_rows[std::size(preset_rows) - 1];
}

}  // namespace

std::uint8_t palette_order_preset(std::uint8_t preset, lodepng::palette_order_settings& settings,
                                  const image_context& ctx) {
    const preset_row& row = row_of(preset);
    // Inside a range the mode follows the preset; the catch-all range has one mode.
    const bool one_mode = row.first_preset == 67;
    settings.order_mode = row.first_mode + (one_mode ? 0u : unsigned(preset - row.first_preset));

    switch (row.words) {
    case word_rule::keep: break;
    case word_rule::set_all:
        settings.yuv_keys_off = 0;
        settings.descending = row.descending;
        settings.alpha_rule = row.alpha_rule;
        break;
    case word_rule::yuv_keys_only: settings.yuv_keys_off = 0; break;
    }

    switch (row.weights) {
    case weight_rule::from_context:
        settings.weight0 = ctx.palette_order_weights[0];
        settings.weight1 = ctx.palette_order_weights[1];
        settings.weight2 = ctx.palette_order_weights[2];
        settings.weight3 = ctx.palette_order_weights[3];
        break;
    case weight_rule::keep: break;
    case weight_rule::keep_by_level: settings.weight3 = post_pass_level(ctx.png_level); break;
    }
    return preset;
}
