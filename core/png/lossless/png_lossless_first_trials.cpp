// The lossless optimiser's first trials: a truecolour encode against a palette-trial encode, as
// three parallel sections when the image has threads (a third trial with the zlib-trial filter
// strategy for many-coloured truecolour images), one after another on one thread, or replaced by
// the size estimator's shortcut at the lowest effort; then the choice between them.
#include <algorithm>
#include <new>
#include <utility>

#include "core/parallel/parallel_sections.h"
#include "core/pixels/pixel_ops.h"
#include "core/png/chunks/png_inspection.h"
#include "core/png/lossless/compressor_choice.h"
#include "core/png/lossless/png_lossless_rules.h"
#include "core/png/lossless/png_lossless_run.h"
#include "lz4_size_estimator/lz4_size_estimator.h"

namespace png_lossless {

namespace {

// The second palette trial is a weighted key chain up to this size, a weighted chain above.
constexpr std::uint32_t small_palette_trial_pixels = 65536;
// The shortcut: a lowest-effort image of many colours estimated instead of trial-encoded.
constexpr std::uint32_t shortcut_colours = 1024;
constexpr std::uint32_t shortcut_max_pixels = 1048575;
// The shortcut's estimator mode (a chain of 32 candidates).
constexpr int shortcut_estimator_mode = 2;

// One section of the first trials: its own context copy, state and output.
struct trial_slot {
    image_context ctx;
    encode_slot out;
    bytes palette;  // the palette of its encode (the first section's is the trial palette)
    bool ran = false;
};

// Before a palette trial, the colours of fully transparent pixels bleed from their neighbours
// in images with an alpha channel and graded alpha.
bool bleeds_before_palette_trial(const image_context& ctx) {
    return ctx.alpha_mode == 1 && has_alpha_channel(ctx.target_colour_type) && !ctx.single_alpha_value;
}

}  // namespace

unsigned lossless_run::trial_encode(lodepng::LodePNGState& state, unsigned char* pixels, encode_slot& out,
                                    bool palette, bool force, image_context& ctx) const {
    if (ctx.alpha_mode == 0 || ctx.single_alpha_value) state.encoder.clean_transparent = 0;
    choose_compressor(true, state, &ctx);
    palette_order_settings order {};
    if (palette) {
        if (bleeds_before_palette_trial(ctx))
            (void)bleed_transparent_rgb({pixels, std::size_t {ctx.pixel_count} * rgba}, ctx);
        palette_order_preset(
            ctx.pixel_count <= small_palette_trial_pixels ? preset_small_palette_trial : preset_large_palette_trial,
            order, ctx);
        if (force) {
            set_filter_strategy(filter_code::cumulative_zlib_trial, state, &ctx);
        } else {
            choose_filter_strategy(state, &ctx);
        }
    } else {
        palette_order_preset(preset_keep_order, order, ctx);
        set_filter_strategy(filter_code::none, state, &ctx);
    }
    out.error = encode_into(out.file, pixels, ctx, state, order);
    return out.error;
}

bool lossless_run::estimate_shortcut_applies() const {
    return ctx_.image_threads == 1 && level() == 0 && ctx_.colour_count > shortcut_colours &&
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

// Three trials at once, each on its own context copy, state and output: A without
// palette work, B with the palette trial order, C as B with the zlib-trial filter strategy
// (only for many-coloured truecolour images at the highest efforts).
unsigned lossless_run::parallel_first_trials() {
    note(lossless_step::first_trials);
    parallel_first_trials_ = true;
    bytes copy_a(pixels_, pixels_ + std::size_t {ctx_.pixel_count} * rgba);
    bytes copy_c = copy_a;
    const bool run_c = level() >= 4 && ctx_.pixel_count < ctx_.extra_trial_pixel_limit &&
                       ctx_.target_colour_type != lodepng::color_palette && ctx_.colour_count > zlib_trial_colours &&
                       ctx_.compressor_level == compressor_fastest;
    trial_slot a {ctx_};
    trial_slot b {ctx_};
    trial_slot c {ctx_};
    // Each section catches its own failures: an exception must not leave a parallel section.
    auto section = [this](trial_slot& slot, unsigned char* pixels, bool palette, bool force) {
        try {
            lodepng::State state;
            state.encoder.clean_transparent = state_.encoder.clean_transparent;
            trial_encode(state, pixels, slot.out, palette, force, slot.ctx);
            slot.palette = palette_of(state);
            slot.ran = true;
        } catch (const std::bad_alloc&) {
            slot.out.error = codec_out_of_memory;
        }
    };
    run_sections(
        true, [&] { section(a, copy_a.data(), false, false); }, [&] { section(b, pixels_, true, false); },
        [&] {
            if (run_c) section(c, copy_c.data(), true, true);
        });
    if (a.out.error != 0) return a.out.error;
    if (b.out.error != 0) return b.out.error;
    if (run_c && c.out.error != 0) return c.out.error;

    ctx_.extra_trial_pixel_limit = 0;
    ctx_.truecolour_trial_size = static_cast<std::uint32_t>(a.out.file.size());
    const std::uint64_t size_b = b.out.file.size();
    const std::uint64_t size_c = run_c ? c.out.file.size() : unreached_size();
    ctx_.palette_trial_size = static_cast<std::uint32_t>(std::min(size_b, size_c));
    trial_file_ = std::move(size_c < size_b ? c.out.file : b.out.file);
    out_ = std::move(a.out.file);
    first_section_palette_ = std::move(a.palette);
    if (ctx_.truecolour_trial_size < size_b) {
        use_preset(preset_keep_order);
        set_filter_strategy(filter_code::none, state_, &ctx_);
    } else {
        use_preset(preset_key_sort);
        choose_filter_strategy(state_, &ctx_);
    }
    if (palette_sized()) ctx_.target_colour_type = lodepng::color_palette;
    return 0;
}

// The same two trials on one thread, both into the output: A as it comes, B after the colour
// type of A's automatic choice is known.
unsigned lossless_run::serial_first_trials() {
    note(lossless_step::first_trials_serial);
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
    if (ctx_.image_threads != 1) {
        error_ = parallel_first_trials();
    } else if (estimate_shortcut_applies()) {
        return estimate_shortcut();
    } else {
        error_ = serial_first_trials();
    }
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
