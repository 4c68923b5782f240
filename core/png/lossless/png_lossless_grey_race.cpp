// The lossless optimiser's grey race for photographs: a grey image is encoded as grey against the
// automatic colour choice, always as two parallel sections; a colour one gets the literal-run
// compressor's file as the last trial of the final encode.
#include <new>
#include <utility>

#include "core/parallel/parallel_sections.h"
#include "core/png/lossless/compressor_choice.h"
#include "core/png/lossless/png_lossless_run.h"

namespace png_lossless {

namespace {

// The grey race covers images up to 2^24 - 1 pixels.
constexpr std::uint32_t grey_race_max_pixels = 16777215;

}  // namespace

// The race for photographs: grey against the automatic choice, always as two sections.
// Returns true when the literal-run compressor stays for the final encode.
bool lossless_run::grey_race() {
    note(lossless_step::grey_race);
    if (ctx_.pixel_count > grey_race_max_pixels) {
        if (ctx_.width == ctx_.height) return false;
        set_filter_strategy(level() == 0 ? filter_code::average : filter_code::entropy_passes, state_, &ctx_);
        set_compressor_level(compressor_literal_runs, state_, &ctx_);
        return true;
    }
    // Grey without alpha only when no pixel is translucent: the forced mode would drop alpha.
    // A grey image with alpha races as grey with alpha instead.
    const unsigned grey_type = facts_.keeps_pixels(lodepng::color_grey) ? lodepng::color_grey
                                                                         : lodepng::color_grey_alpha;
    const bool grey = ctx_.grey && facts_.keeps_pixels(grey_type);
    if (grey && level() == 0) {
        force_colour_type(state_, grey_type);
        set_filter_strategy(filter_code::entropy_passes, state_, &ctx_);
        set_compressor_level(compressor_literal_runs, state_, &ctx_);
        return true;
    }
    if (grey) {
        use_preset(preset_grey_race);
        set_filter_strategy(filter_code::entropy_passes, state_, &ctx_);
        set_compressor_level(compressor_literal_runs, state_, &ctx_);
        lodepng::State grey_state;
        set_compressor_level(compressor_literal_runs, grey_state, &ctx_);
        force_colour_type(grey_state, grey_type);
        encode_slot automatic;
        encode_slot forced;
        auto section = [&](encode_slot& slot, lodepng::LodePNGState& state) {
            try {
                slot.error = encode_into(slot.file, pixels_, ctx_, state, order_);
            } catch (const std::bad_alloc&) {
                slot.error = codec_out_of_memory;
            }
        };
        run_sections(
            true, [&] { section(automatic, state_); }, [&] { section(forced, grey_state); });
        if (automatic.error != 0 || forced.error != 0) {
            error_ = automatic.error != 0 ? automatic.error : forced.error;
            return false;
        }
        ctx_.second_trial_smaller = true;
        if (forced.file.size() < automatic.file.size()) {
            force_colour_type(state_, grey_type);
            trial_file_ = std::move(forced.file);
        } else {
            trial_file_ = std::move(automatic.file);
        }
        choose_compressor(true, state_, &ctx_);
        return false;
    }
    set_filter_strategy(filter_code::entropy_passes, state_, &ctx_);
    set_compressor_level(compressor_literal_runs, state_, &ctx_);
    if (level() == 0) return true;
    if ((error_ = encode_main(trial_file_)) != 0) return false;
    choose_compressor(true, state_, &ctx_);
    return false;
}

}  // namespace png_lossless
