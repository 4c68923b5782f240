// The lossless optimiser's palette stage: the palette preparation (the transparent entry's
// colour), the tuning table consulted by the palette's fingerprint, and otherwise a race of
// three palette orders (as parallel sections when the image has threads); a co-occurrence
// order's palette is then kept exactly for the final encode.
#include <new>

#include "core/parallel/parallel_sections.h"
#include "core/png/lossless/compressor_choice.h"
#include "core/png/lossless/palette_fingerprint_tables.h"
#include "core/png/lossless/png_lossless_rules.h"
#include "core/png/lossless/png_lossless_run.h"

namespace png_lossless {

namespace {

// The race needs more than this many entries to have orders worth comparing.
constexpr std::size_t race_min_entries = 4;
// The co-occurrence orders, whose palette the final encode keeps exactly.
constexpr std::uint32_t first_cooccurrence_mode = 10;
constexpr std::uint32_t last_cooccurrence_mode = 35;
constexpr float cooccurrence_final_post_pass = 24;
// The transparent-entry colour order of the palette preparation.
constexpr std::uint32_t transparent_entry_mode = 36;

std::size_t translucent_entries(const bytes& palette) {
    std::size_t n = 0;
    for (std::size_t i = 3; i < palette.size(); i += rgba) n += palette[i] < 255;
    return n;
}

}  // namespace

// The encoder's transparent-entry order gives the palette's transparent entry a colour and every
// fully transparent pixel that colour, so that all of them map to one entry. Stored blocks: only
// the pixels matter here, the file is dropped. An opaque image has no such entry and is not
// encoded; `record_automatic_choice` then tells what the encoder will choose.
void lossless_run::prepare_palette_order() {
    palette_prepared_ = true;
    state_.encoder.compress.btype = 0;
    set_filter_strategy(filter_code::none, state_, &ctx_);
    palette_order_settings order = order_;
    order.order_mode = transparent_entry_mode;
    if (ctx_.alpha_pixels > 0) {
        bytes dropped;
        if (const unsigned e = encode_pixels(dropped, pixels_, ctx_, state_, order)) error_ = e;
    }
    state_.encoder.compress.btype = 2;
}

// Records in the state the colour mode the encoder's automatic choice gives these pixels, as an
// encode would: the colour type and palette read after the palette preparation are then the
// image's own even when the preparation encoded nothing (an opaque image), not the state's
// initial RGBA. The transparent-entry order changes nothing in an opaque image, so this is the
// mode that encode would have recorded.
unsigned lossless_run::record_automatic_choice() {
    if (ctx_.alpha_pixels > 0 || !state_.encoder.auto_convert) return 0;
    lodepng::color_stats stats;
    if (const unsigned e = lodepng::compute_color_stats(stats, pixels_, ctx_.width, ctx_.height, state_.info_raw))
        return e;
    lodepng::color_mode chosen;
    if (const unsigned e = lodepng::color_mode_copy(chosen, state_.info_png.color)) return e;
    if (const unsigned e = lodepng::choose_color_mode(chosen, stats, ctx_.width, ctx_.height)) return e;
    return lodepng::color_mode_copy(state_.output_mode, chosen);
}

// The palette race: the first preset, then (from effort 2 on) presets 57 and 58, each encoded
// with its own copy of the main state and its own record; as sections when the image has
// threads. Returns an error.
unsigned lossless_run::palette_order_race(const bytes& palette, std::uint8_t first_preset) {
    const std::uint8_t presets[3] = {first_preset, preset_race_second, preset_race_third};
    palette_order_settings orders[3] {};
    for (int i = 0; i < 3; ++i) palette_order_preset(presets[i], orders[i], ctx_);
    race_candidate candidates[3] {};
    encode_slot slots[3];
    if (palette.size() > race_min_entries * rgba) {
        note(lossless_step::palette_race);
        const bool all_three = level() >= 2;
        auto section = [&](int i) {
            if (i > 0 && !all_three) return;
            try {
                lodepng::State state;
                slots[i].error = copy_state(state, state_);
                if (slots[i].error == 0)
                    slots[i].error = encode_into(slots[i].file, pixels_, ctx_, state, orders[i]);
            } catch (const std::bad_alloc&) {
                slots[i].error = codec_out_of_memory;
            }
            candidates[i] = {true, slots[i].error == 0 ? slots[i].file.size() : unreached_size()};
        };
        run_sections(
            ctx_.image_threads != 1, [&] { section(0); }, [&] { section(1); }, [&] { section(2); });
        for (const encode_slot& slot : slots)
            if (slot.error != 0) return slot.error;
    }

    const std::optional<unsigned> winner = palette_race_winner(candidates);
    const bool palette_won = ctx_.second_trial_smaller;
    if (winner && palette_race_winner_taken(candidates[*winner].size, ctx_.best_trial_size, palette_won, ctx_)) {
        set_best(candidates[*winner].size);
        order_ = orders[*winner];
        ctx_.second_trial_smaller = true;
        return 0;
    }
    if (palette_won) return 0;
    // No order won over truecolour: a plain order by the kind of image.
    const std::uint64_t equal_beyond_transparent =
        ctx_.equal_percent > ctx_.transparent_percent ? ctx_.equal_percent - ctx_.transparent_percent : 0;
    std::uint8_t fallback = preset_nearest_chain;
    if (!ctx_.grey && equal_beyond_transparent >= ctx_.differ_percent) {
        if (ctx_.trns_length == 0) {
            fallback = preset_keep_order;
        } else if (ctx_.trns_length < 24) {
            fallback = preset_translucent_first;
        }
    }
    use_preset(fallback);
    set_filter_strategy(filter_code::none, state_, &ctx_);
    return 0;
}

// The palette stage: the effort raised for it, the tuned preset when the palette's fingerprint
// is known to the tuning table, else the race of palette orders.
next_step lossless_run::palette_stage() {
    // A palette known to the tuning table comes here straight from the start, before any trial
    // chose a compressor: the preparation and the race encode with the trial compressor of the
    // image's own level (without one every encode fails).
    if (state_.encoder.compress.compress_callback == nullptr) choose_compressor(true, state_, &ctx_);
    ctx_.png_level = palette_stage_level(level(), ctx_.pixel_count);

    if (ctx_.palette_order_choice != -1) {
        if (!ctx_.palette_order_source) return keep_cooccurrence_palette();
        if (!palette_prepared_) prepare_palette_order();
        if (error_ != 0) return next_step::done;
        ctx_.palette_order_choice = tuning_by_palette_fingerprint(ctx_);
        if (ctx_.palette_order_choice != -1) {
            apply_tuned_preset();
            set_filter_strategy(ctx_.chosen_filter_strategy, state_, &ctx_);
            ctx_.second_trial_smaller = ctx_.chosen_filter_strategy != 0;
            return keep_cooccurrence_palette();
        }
    }

    const bytes palette = trial_palette();
    ctx_.trns_length = static_cast<std::uint16_t>(translucent_entries(palette));
    const bool grey_start = ctx_.grey && (level() >= 2 || ctx_.trns_length == 0);
    set_filter_strategy(filter_code::entropy_passes, state_, &ctx_);
    error_ = palette_order_race(palette, grey_start ? preset_grey_palette_race : preset_colour_palette_race);
    if (error_ != 0) return next_step::done;
    return keep_cooccurrence_palette();
}

// A co-occurrence order is encoded once more and its palette is kept exactly: the
// file is decoded back and the final encode writes its colour mode as it stands.
next_step lossless_run::keep_cooccurrence_palette() {
    if (order_.order_mode < first_cooccurrence_mode || order_.order_mode > last_cooccurrence_mode)
        return next_step::final_stage;
    set_compressor_level(compressor_palette_prepass, state_, &ctx_);
    order_.weight3 = cooccurrence_final_post_pass;
    if ((error_ = encode_main(trial_file_)) != 0) return next_step::done;
    set_best(trial_file_.size());
    if ((error_ = decode_into(pixels_, ctx_, trial_file_, state_)) != 0) return next_step::done;
    state_.encoder.auto_convert = 0;
    order_.weight3 = 0;
    return next_step::final_stage;
}

}  // namespace png_lossless
