// The lossless optimiser's few-colour pair: an image of 1 to 16 colours is encoded as the
// automatic choice gives it and again at 8 bits per sample, and the smaller file ends the run.
#include <utility>

#include "core/png/lossless/compressor_choice.h"
#include "core/png/lossless/png_lossless_run.h"

namespace png_lossless {

namespace {

// The few-colour pair pays off from five colours on (below that the bit depth decides).
constexpr std::uint32_t few_colour_pair_colours = 4;

// The colour mode of a decoded file at 8 bits per sample. A grey key is a sample value, so it is
// scaled with the samples (a 1-bit key of 1 is white, 255 at 8 bits): a key left unscaled would
// make the transparent pixels visible and hide others.
void widen_to_8_bits(lodepng::color_mode& mode) {
    if (mode.bitdepth < 8 && mode.key_defined) {
        const unsigned scale = 255 / ((1u << mode.bitdepth) - 1);
        mode.key_r *= scale;
        mode.key_g *= scale;
        mode.key_b *= scale;
    }
    mode.bitdepth = 8;
}

}  // namespace

// Images of 1 to 16 colours. Above four colours (at the higher efforts) the file is
// also tried at 8 bits per sample, which often compresses better than packed samples. Returns
// true when the optimiser ends here.
bool lossless_run::few_colour_pair() {
    use_preset(preset_keep_order);
    set_filter_strategy(filter_code::none, state_, &ctx_);
    if (level() <= 2 || ctx_.colour_count <= few_colour_pair_colours) return false;
    note(lossless_step::few_colour_pair);
    choose_compressor(true, state_, &ctx_);
    if ((error_ = encode_main(out_)) != 0) return true;
    if ((error_ = decode_into(pixels_, ctx_, out_, state_)) != 0) return true;
    state_.encoder.auto_convert = 0;
    state_.info_raw.bitdepth = 8;
    widen_to_8_bits(state_.info_png.color);
    if ((error_ = encode_main(trial_file_)) != 0) return true;
    if (out_.size() >= trial_file_.size()) {
        std::swap(out_, trial_file_);
    } else {
        state_.encoder.auto_convert = 1;
    }
    set_best(out_.size());
    return true;
}

}  // namespace png_lossless
