// The lossless optimiser's final stage: the compressor of the final encode (after the grey race
// for photographs), the final encode itself, and for palette images with busy rows one more
// with the literal-run compressor and the final file's own row filters.
#include <cstddef>
#include <utility>

#include "core/png/lossless/compressor_choice.h"
#include "core/png/lossless/png_lossless_rules.h"
#include "core/png/lossless/png_lossless_run.h"

namespace png_lossless {

namespace {

// Last trial: palette images with this many differing neighbours gain from the literal hook.
constexpr std::uint64_t last_trial_differ_percent = 49;

}  // namespace

// The compressor of the final encode, the grey race for photographs.
next_step lossless_run::final_stage() {
    if (ctx_.few_colours && few_colour_pair()) return next_step::done;
    if (!ctx_.photo_like) {
        choose_compressor(false, state_, &ctx_);
        return next_step::final_encode;
    }
    const bool keep_literal_runs = grey_race();
    if (error_ != 0) return next_step::done;
    if (ctx_.target_colour_type == lodepng::color_palette) {
        use_preset(preset_nearest_chain);
        if (ctx_.chosen_filter_strategy != 0) ctx_.second_trial_smaller = true;
        if (ctx_.second_trial_smaller)
            use_preset(level() < 3 ? preset_key_sort : preset_photo_palette_strong);
    }
    if (!keep_literal_runs) choose_compressor(false, state_, &ctx_);
    return next_step::final_encode;
}

unsigned lossless_run::encode_final(bytes& file, bool limited) {
    // A file holds its stream: a stream longer than the size to beat makes no file below it.
    state_.encoder.compress.size_limit = limited ? static_cast<std::size_t>(size_to_beat_) : 0;
    unsigned error = encode_main(file);
    state_.encoder.compress.size_limit = 0;
    if (error == lodepng::error_over_size_limit) {
        file.clear();
        error = 0;
    }
    return error;
}

// The final encode, and for palette images with busy rows one more with
// the literal-run compressor and the final file's own filters. Under a size to beat each
// stops where it cannot come below it; the first is finished where the last trial follows,
// which reads its filters. A photograph's trial file stands against a stopped final file as it
// stood against the longer file it would have been (the smaller of the two, or both past the
// size).
next_step lossless_run::final_encode() {
    note(lossless_step::final_encode);
    const bool last_trial = ctx_.second_trial_smaller && ctx_.target_colour_type == lodepng::color_palette &&
                            ctx_.differ_percent > last_trial_differ_percent && !ctx_.photo_like;
    if ((error_ = encode_final(out_, !last_trial)) != 0) return next_step::done;
    if (last_trial) {
        note(lossless_step::last_trial);
        set_compressor_level(compressor_literal_runs, state_, &ctx_);
        if (use_filters_of(out_)) {
            if ((error_ = encode_final(trial_file_, true)) != 0) return next_step::done;
        } else {
            trial_file_.clear();
        }
    }
    const bool final_stopped = out_.empty();
    if ((last_trial || ctx_.photo_like) && trial_file_.size() >= smallest_counted_file &&
        (final_stopped || trial_file_.size() < out_.size()))
        std::swap(out_, trial_file_);
    set_best(out_.size());
    return next_step::done;
}

}  // namespace png_lossless
