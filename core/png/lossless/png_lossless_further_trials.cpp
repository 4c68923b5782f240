// The lossless optimiser's trials after the first two: for a palette target whether grey, RGB
// or (for a small file) plain RGBA does better, the strategy-7 and zlib-trial filter strategies
// when the palette trial won, and the reuse of the best trial's row filters.
#include <utility>

#include "core/png/lossless/compressor_choice.h"
#include "core/png/lossless/png_lossless_run.h"

namespace png_lossless {

namespace {

// Small files of small images may be smaller without any palette or colour reduction.
constexpr std::uint64_t small_trial_max_file = 4095;
constexpr std::uint32_t small_trial_max_pixels = 16384;
// A best file with this share of non-opaque pixels is decoded back before the final encode, so
// that it starts from the cleaned transparent pixels of the best trial.
constexpr std::uint8_t decode_back_non_opaque_percent = 3;

}  // namespace

// For palette targets, whether grey, RGB or (for small files) plain RGBA does better.
next_step lossless_run::colour_type_trials() {
    const bytes palette = trial_palette();
    const bool palette_won = ctx_.second_trial_smaller;
    const bool opaque = ctx_.non_opaque_percent == 0;
    if (palette.size() != lodepng::max_palette_entries * rgba || palette_won) {
        if (!opaque) return small_image_trial_then_palette_stage();
        const bool grey = ctx_.grey;
        if (!grey && !palette_won) return next_step::palette_stage;
        const unsigned type = grey ? lodepng::color_grey : lodepng::color_rgb;
        // A forced mode that would change a visible pixel counts as a trial not taken.
        const bool allowed = facts_.keeps_pixels(type);
        if (allowed) {
            note(lossless_step::colour_type_trial);
            force_colour_type(state_, type);
        }
        if (allowed && trial_taken(encode_into(trial_file_, pixels_, ctx_, state_, order_))) {
            ctx_.target_colour_type = static_cast<std::uint8_t>(type);
            if (grey) return next_step::strategy_7;
            return ctx_.second_trial_smaller ? next_step::strategy_11 : next_step::final_stage;
        }
        state_.encoder.auto_convert = 1;
        if (error_ != 0) return next_step::done;
        return grey ? next_step::strategy_7 : next_step::palette_stage;
    }
    if (!opaque) return small_image_trial_then_palette_stage();
    if (ctx_.grey && facts_.keeps_pixels(lodepng::color_grey)) {
        ctx_.target_colour_type = lodepng::color_grey;
        force_colour_type(state_, lodepng::color_grey);
        return next_step::final_stage;
    }
    return next_step::palette_stage;
}

// Small files of small images: the colour reduction may cost more than it saves.
next_step lossless_run::small_image_trial_then_palette_stage() {
    if (ctx_.best_trial_size > small_trial_max_file || ctx_.pixel_count > small_trial_max_pixels)
        return next_step::palette_stage;
    note(lossless_step::small_image_trial);
    const unsigned type = ctx_.grey && facts_.keeps_pixels(lodepng::color_grey_alpha) ? lodepng::color_grey_alpha
                                                                                       : lodepng::color_rgba;
    force_colour_type(state_, type);
    set_filter_strategy(filter_code::none, state_, &ctx_);
    if (trial_taken(encode_into(trial_file_, pixels_, ctx_, state_, order_))) {
        ctx_.target_colour_type = static_cast<std::uint8_t>(type);
        ctx_.second_trial_smaller = false;
        return next_step::final_stage;
    }
    state_.encoder.auto_convert = 1;
    return error_ != 0 ? next_step::done : next_step::palette_stage;
}

// The strategy-7 filter trial when the palette trial won.
next_step lossless_run::strategy_7_trial() {
    if (level() > 2 && ctx_.second_trial_smaller) {
        note(lossless_step::strategy_7_trial);
        set_filter_strategy(filter_code::minimum_sum, state_, &ctx_);
        trial_taken(encode_into(trial_file_, pixels_, ctx_, state_, order_));
        if (error_ != 0) return next_step::done;
    }
    if (ctx_.target_colour_type == lodepng::color_palette) {
        return ctx_.non_opaque_percent != 0 ? small_image_trial_then_palette_stage() : next_step::palette_stage;
    }
    return ctx_.second_trial_smaller ? next_step::strategy_11 : next_step::final_stage;
}

// The zlib-trial filter strategy for many-coloured images at the highest efforts.
void lossless_run::strategy_11_trial() {
    if (level() >= 4 && ctx_.pixel_count < ctx_.extra_trial_pixel_limit && ctx_.colour_count > zlib_trial_colours &&
        ctx_.compressor_level == compressor_fastest) {
        note(lossless_step::strategy_11_trial);
        ctx_.force_filter_strategy = true;
        choose_filter_strategy(state_, &ctx_);
        trial_taken(encode_into(trial_file_, pixels_, ctx_, state_, order_));
    } else {
        ctx_.force_filter_strategy = false;
    }
}

// The final encode filters each row exactly as the best trial did.
void lossless_run::reuse_best_filters() {
    if (use_filters_of(out_)) note(lossless_step::filter_reuse);
}

// After the filter trials: the zlib-trial strategy, the best file's row filters for the final
// encode, and for RGBA with many non-opaque pixels the best file decoded back, so that the final
// encode starts from its cleaned transparent pixels.
next_step lossless_run::after_further_trials() {
    strategy_11_trial();
    if (error_ != 0) return next_step::done;
    reuse_best_filters();
    if (ctx_.target_colour_type == lodepng::color_rgba && ctx_.non_opaque_percent >= decode_back_non_opaque_percent &&
        ctx_.alpha_mode == 1) {
        lodepng::State reader;
        if (const unsigned e = decode_into(pixels_, ctx_, out_, reader)) {
            error_ = e;
            return next_step::done;
        }
    }
    return next_step::final_stage;
}

}  // namespace png_lossless
