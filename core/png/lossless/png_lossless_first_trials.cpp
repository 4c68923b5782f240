// The lossless optimiser's first trials: a truecolour encode against a palette-trial encode, one
// after the other (the second starts from the colour type the first one's automatic choice
// found), or replaced by the size estimator's shortcut at the lowest effort; then the choice
// between them. The image's thread count plays no part: a file takes the same trials, and so
// comes out with the same bytes, alone or among others.
#include <utility>

#include "core/pixels/pixel_ops.h"
#include "core/png/chunks/png_inspection.h"
#include "core/png/lossless/compressor_choice.h"
#include "core/png/lossless/png_lossless_rules.h"
#include "core/png/lossless/png_lossless_run.h"
#include "lz4_size_estimator/lz4_size_estimator.h"

namespace png_lossless {

namespace {

// The shortcut: a lowest-effort image of many colours estimated instead of trial-encoded.
constexpr std::uint32_t shortcut_colours = 1024;
constexpr std::uint32_t shortcut_max_pixels = 1048575;
// The shortcut's estimator mode (a chain of 32 candidates).
constexpr int shortcut_estimator_mode = 2;

// Before a palette trial, the colours of fully transparent pixels bleed from their neighbours
// in images with an alpha channel and graded alpha.
bool bleeds_before_palette_trial(const image_context& ctx) {
    return ctx.alpha_mode == 1 && has_alpha_channel(ctx.target_colour_type) && !ctx.single_alpha_value;
}

}  // namespace

bool lossless_run::estimate_shortcut_applies() const {
    return level() == 0 && ctx_.colour_count > shortcut_colours &&
           ctx_.target_colour_type == lodepng::color_rgba && ctx_.pixel_count <= shortcut_max_pixels;
}

// At the lowest effort a many-coloured image is estimated, not trial-encoded.
next_step lossless_run::estimate_shortcut() {
    note(lossless_step::estimate_shortcut);
    lz4_size_estimator estimator;
    const auto unfiltered = estimator.estimate_filtered_size(pixels_, ctx_.width, ctx_.height, rgba,
                                                             estimator_filter::none, shortcut_estimator_mode);
    const auto filtered = estimator.estimate_filtered_size(pixels_, ctx_.width, ctx_.height, rgba,
                                                           estimator_filter::per_row, shortcut_estimator_mode);
    if (unfiltered && filtered && !estimate_prefers_filtering(*unfiltered, *filtered)) {
        set_filter_strategy(filter_code::none, state_, &ctx_);
    } else {
        (void)bleed_transparent_rgb(pixel_span(), ctx_);
        set_filter_strategy(filter_code::integer_entropy, state_, &ctx_);
    }
    set_compressor_level(compressor_shortcut, state_, &ctx_);
    return next_step::final_encode;
}

// The two trials, both into the output: A as it comes, B after the colour type of A's automatic
// choice is known. B depends on A, so they run one after the other also where the image has
// threads; the quick trial compressors make them a small share of the time.
unsigned lossless_run::truecolour_and_palette_trials() {
    note(lossless_step::first_trials);
    use_preset(preset_keep_order);
    set_filter_strategy(filter_code::none, state_, &ctx_);
    if (const unsigned e = encode_main(out_)) return e;
    ctx_.truecolour_trial_size = static_cast<std::uint32_t>(out_.size());
    colour_type_from_state(colour_type_of_encoder_choice, state_, &ctx_);
    if (bleeds_before_palette_trial(ctx_))
        (void)bleed_transparent_rgb(pixel_span(), ctx_);
    use_preset(preset_key_sort);
    choose_filter_strategy(state_, &ctx_);
    if (ctx_.target_colour_type == lodepng::color_grey_alpha) {
        rgba_round_trip();
        if (error_ != 0) return error_;
    }
    if (const unsigned e = encode_main(out_)) return e;
    ctx_.palette_trial_size = static_cast<std::uint32_t>(out_.size());
    return 0;
}

next_step lossless_run::first_trials() {
    if (estimate_shortcut_applies()) return estimate_shortcut();
    error_ = truecolour_and_palette_trials();
    return error_ != 0 ? next_step::done : choose_between_first_trials();
}

// The palette trial wins when smaller, or by a near tie.
next_step lossless_run::choose_between_first_trials() {
    const std::uint64_t a = ctx_.truecolour_trial_size;
    const std::uint64_t b = ctx_.palette_trial_size;
    const std::uint8_t t = ctx_.target_colour_type;
    ctx_.second_trial_smaller = first_trials_choose_palette(a, b, ctx_);
    if (b >= a && t > lodepng::color_rgb && !ctx_.second_trial_smaller && t != lodepng::color_palette &&
        ctx_.alpha_mode == 1)
        (void)fill_transparent_rgb(pixel_span(), 0, 0, 0, ctx_);
    if (!ctx_.second_trial_smaller) {
        use_preset(preset_keep_order);
        set_filter_strategy(filter_code::none, state_, &ctx_);
        set_best(a);
        return t == lodepng::color_palette ? next_step::colour_type_trials : next_step::final_stage;
    }
    if (t != lodepng::color_palette && trial_file_.size() >= smallest_counted_file) std::swap(out_, trial_file_);
    set_best(b);
    return t != lodepng::color_palette ? next_step::strategy_11 : next_step::colour_type_trials;
}

}  // namespace png_lossless
