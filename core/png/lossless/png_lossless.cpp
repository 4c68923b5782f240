// The lossless PNG optimiser: the smallest PNG it can find for one still image without changing
// a visible pixel. A fixed sequence of quick trial encodes (palette order, filter strategy and
// colour type), a race of palette orders for palette images, a race of grey against the
// automatic colour choice for photographs, and one final encode with the strongest compressor
// the effort level allows. The route through the stages depends on the image's statistics in
// the context. This file holds the entry, the route (`run` reads like the list of stages) and
// the steps before the first trials: a known palette's tuning, the transparent pixels and the
// trial compressor; each later stage has a png_lossless_*.cpp file of its own
// (png_lossless_run.h).
//
// Owns for one call: the main codec state (every decision ends in it), the states of the race
// sections and up to three trial outputs. When the image has more than one thread the palette
// race runs as parallel sections (parallel_sections.h), and the grey race always does: each
// section encodes with its own state and output and reports in its own slot; none writes the
// shared context. The thread count never changes which trials run or what they produce, so
// a file gets the same bytes alone as among others. Never prints; a failed encode or
// allocation fails the file with result 1.
#include <new>
#include <optional>
#include <vector>

#include "core/analysis/png_analysis.h"
#include "core/pixels/pixel_ops.h"
#include "core/pixels/transparent_key.h"
#include "core/png/chunks/png_inspection.h"
#include "core/png/lossless/compressor_choice.h"
#include "core/png/lossless/palette_fingerprint_tables.h"
#include "core/png/lossless/png_lossless_run.h"
#include "core/png/lossless/png_lossless_trace.h"
#include "core/png/png_modes.h"

namespace png_lossless {

// A palette seen before gets its tuned preset without any trial.
std::optional<next_step> lossless_run::tune_known_palette() {
    if (level() >= 4 && ctx_.palette_order_source) palette_fingerprint_rules(ctx_);
    if (!ctx_.palette_fingerprint_valid || !ctx_.palette_order_source) return std::nullopt;
    ctx_.palette_order_choice = tuning_by_palette_fingerprint(ctx_);
    if (ctx_.palette_order_choice == -1) return std::nullopt;
    apply_tuned_preset();
    return ctx_.target_colour_type == lodepng::color_palette ? next_step::palette_stage : next_step::final_stage;
}

void lossless_run::apply_tuned_preset() {
    note(lossless_step::palette_tuning);
    use_preset(static_cast<std::uint8_t>(ctx_.palette_order_choice));
    if (ctx_.interlace_output) state_.info_png.interlace_method = 1;
    order_.weight0 = ctx_.palette_order_weights[0];
    order_.weight1 = ctx_.palette_order_weights[1];
    order_.weight2 = ctx_.palette_order_weights[2];
    order_.weight3 = ctx_.palette_order_weights[3];
}

// Images whose only non-opaque alpha is 0 get a key colour for their transparent
// pixels; other images with alpha get black ones (the filters then see runs of zeros).
void lossless_run::settle_transparent_pixels() {
    if (ctx_.alpha_mode == 1) {
        if (ctx_.single_alpha_value && ctx_.target_colour_type != lodepng::color_palette) {
            if (pick_transparent_key_colour(pixel_span(), ctx_) == pixel_status::out_of_memory)
                error_ = codec_out_of_memory;
            state_.encoder.clean_transparent = 0;
            ctx_.alpha_mode = 0;
        } else {
            (void)fill_transparent_rgb(pixel_span(), 0, 0, 0, ctx_);
        }
    } else {
        state_.encoder.clean_transparent = 0;
    }
}

// Before the first trials: the trial compressor, and for a palette image the fingerprint of the
// palette the encoder will choose, which may know its best preset.
std::optional<next_step> lossless_run::prepare_for_trials() {
    choose_compressor(true, state_, &ctx_);
    if (!palette_sized() || !ctx_.palette_order_source || ctx_.palette_fingerprint_valid) return std::nullopt;
    prepare_palette_order();
    if (error_ == 0) error_ = record_automatic_choice();
    if (error_ != 0) return std::nullopt;
    colour_type_from_state(colour_type_of_encoder_choice, state_, &ctx_);
    if (ctx_.target_colour_type == lodepng::color_palette)
        palette_fingerprint(fingerprint_source::encoder_palette, state_, &ctx_);
    if (level() >= 4) palette_fingerprint_rules(ctx_);
    if (!ctx_.palette_order_source) return std::nullopt;
    return tune_known_palette();
}

unsigned lossless_run::run() {
    std::optional<next_step> step = tune_known_palette();
    if (!step) {
        settle_transparent_pixels();
        if (error_ != 0) return error_;
        // Few colours go to their pair, photographs to the grey race: both in the final stage.
        if (ctx_.few_colours || ctx_.photo_like) {
            step = next_step::final_stage;
        } else {
            step = prepare_for_trials();
            if (error_ != 0) return error_;
            if (!step) step = first_trials();
        }
    }
    while (*step != next_step::done) {
        switch (*step) {
        case next_step::colour_type_trials: step = colour_type_trials(); break;
        case next_step::strategy_7: step = strategy_7_trial(); break;
        case next_step::strategy_11: step = after_further_trials(); break;
        case next_step::palette_stage: step = palette_stage(); break;
        case next_step::final_stage: step = final_stage(); break;
        case next_step::final_encode: step = final_encode(); break;
        case next_step::done: break;
        }
    }
    return error_;
}

}  // namespace png_lossless

namespace {

std::uint8_t run_optimiser(std::vector<unsigned char>& out, unsigned char* pixels, image_context* ctx,
                           std::vector<lossless_step>* trace, std::uint64_t size_to_beat) {
    unsigned error = 0;
    try {
        png_lossless::lossless_run run(out, pixels, ctx, trace, size_to_beat);
        error = run.run();
    } catch (const std::bad_alloc&) {
        error = png_lossless::codec_out_of_memory;
    }
    if (error != 0) out.clear();
    ctx->error = error == 0 ? result_ok : result_failed;
    return ctx->error;
}

}  // namespace

std::uint8_t optimize_png_lossless(std::vector<unsigned char>& out, unsigned char* pixels, image_context* ctx,
                                   std::vector<lossless_step>* trace) {
    return run_optimiser(out, pixels, ctx, trace, 0);
}

std::uint8_t optimize_png_lossless(std::vector<unsigned char>& out, unsigned char* pixels, image_context* ctx) {
    return run_optimiser(out, pixels, ctx, nullptr, 0);
}

std::uint8_t optimize_png_lossless_to_beat(std::vector<unsigned char>& out, unsigned char* pixels, image_context* ctx,
                                           std::uint64_t size_to_beat) {
    return run_optimiser(out, pixels, ctx, nullptr, size_to_beat);
}
