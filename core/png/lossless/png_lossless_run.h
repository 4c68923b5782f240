// The lossless PNG optimiser's run: one image's way through the trial encodes, split by stage
// over the png_lossless_*.cpp files (first trials, colour-type and filter trials, palette stage,
// few-colour pair, grey race, final encode). This header holds what the stages share: the
// presets, filter strategies and compressors they name, the encode and decode helpers, and the
// run itself, whose members are the decisions carried from one stage to the next.
//
// Owns for one call: the main codec state (every decision ends in it), up to three trial
// outputs, and for the parallel stages the states and outputs of their sections.
// Never prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/png/lossless/palette_order_presets.h"
#include "core/png/lossless/png_lossless_rules.h"
#include "core/png/lossless/png_lossless_trace.h"
#include "core/records/image_context.h"
#include "lodepng/lodepng.h"

namespace png_lossless {

using bytes = std::vector<unsigned char>;
using lodepng::palette_order_settings;

inline constexpr std::size_t rgba = 4;

// Presets of the optimiser's own steps (palette_order_presets.h).
inline constexpr std::uint8_t preset_keep_order = 0;
inline constexpr std::uint8_t preset_translucent_first = 1;
inline constexpr std::uint8_t preset_nearest_chain = 2;
inline constexpr std::uint8_t preset_key_sort = 8;
inline constexpr std::uint8_t preset_grey_race = 3;
inline constexpr std::uint8_t preset_grey_palette_race = 4;
inline constexpr std::uint8_t preset_colour_palette_race = 55;
inline constexpr std::uint8_t preset_race_second = 57;
inline constexpr std::uint8_t preset_race_third = 58;
inline constexpr std::uint8_t preset_photo_palette_strong = 55;

// Compressor codes: bdeflate levels (compressor_choice.h); filter codes are `filter_code`.
inline constexpr std::uint8_t compressor_fastest = 0;
inline constexpr std::uint8_t compressor_palette_prepass = 7;
inline constexpr std::uint8_t compressor_shortcut = 10;
inline constexpr std::uint8_t compressor_literal_runs = 77;

// The cumulative zlib trial needs many colours: fewer gain nothing.
inline constexpr std::uint32_t zlib_trial_colours = 1280;
// Palette images of at most this many colours never profit from reordering trials.
inline constexpr std::uint32_t palette_colour_limit = 256;

inline constexpr unsigned codec_out_of_memory = lodepng::error_out_of_memory;

// Whether `colour_type` carries an alpha channel (grey with alpha or RGBA): the types above
// palette among those the optimiser aims for.
[[nodiscard]] constexpr bool has_alpha_channel(std::uint8_t colour_type) {
    return colour_type > lodepng::color_palette;
}

// What an encode hands back: its size and error, in a slot of its own.
struct encode_slot {
    bytes file;
    unsigned error = 0;
    [[nodiscard]] bool counted() const { return error == 0 && file.size() >= smallest_counted_file; }
};

// Encodes `pixels` (the context's RGBA image) with `state` and `order` into `out`, which is
// replaced. 0, or the codec's error number (83 for a failed allocation); an encode that
// produced nothing counts as failed. Handed writable pixels, the encoder may recolour fully
// transparent ones (the transparent-entry order does); read-only pixels are never changed, which
// is what the parallel sections rely on.
[[nodiscard]] unsigned encode_pixels(bytes& out, unsigned char* pixels, const image_context& ctx,
                                     lodepng::LodePNGState& state, const palette_order_settings& order);
[[nodiscard]] unsigned encode_into(bytes& out, const unsigned char* pixels, const image_context& ctx,
                                   lodepng::LodePNGState& state, const palette_order_settings& order);
// Decodes one of our own files back into the caller's pixel buffer (same size, RGBA).
[[nodiscard]] unsigned decode_into(unsigned char* pixels, const image_context& ctx, const bytes& file,
                                   lodepng::LodePNGState& state);
// A second state with the settings of `source` (its palettes copied): each section of the
// palette race encodes with one of these.
[[nodiscard]] unsigned copy_state(lodepng::LodePNGState& dest, const lodepng::LodePNGState& source);
// Sets the colour mode the encoder writes when it does not choose one itself.
void force_colour_type(lodepng::LodePNGState& state, unsigned colour_type);
// The palette of a state's last automatic encode, as RGBA entries.
[[nodiscard]] bytes palette_of(const lodepng::LodePNGState& state);

// What the pixels allow a forced colour type to drop. Visible pixels never change during a run
// (only the colour of fully transparent ones does), so this is measured once.
struct pixel_facts {
    bool opaque = true;        // no pixel with alpha below 255
    bool visible_grey = true;  // R = G = B in every pixel with alpha above 0

    pixel_facts(const unsigned char* pixels, std::size_t count) {
        for (std::size_t i = 0; i < count && (opaque || visible_grey); ++i) {
            const unsigned char* p = pixels + i * rgba;
            if (p[3] != 255) opaque = false;
            if (p[3] != 0 && (p[0] != p[1] || p[0] != p[2])) visible_grey = false;
        }
    }
    // Whether forcing 8-bit `colour_type` keeps every visible pixel.
    [[nodiscard]] bool keeps_pixels(unsigned colour_type) const {
        switch (colour_type) {
        case lodepng::color_grey: return opaque && visible_grey;
        case lodepng::color_rgb: return opaque;
        case lodepng::color_grey_alpha: return visible_grey;
        default: return colour_type == lodepng::color_rgba;
        }
    }
};

// Where the route goes next.
enum class next_step { colour_type_trials, strategy_7, strategy_11, palette_stage, final_stage, final_encode, done };

class lossless_run {
public:
    // `size_to_beat`: the size below which the caller wants the run's file (0: none).
    lossless_run(bytes& out, unsigned char* pixels, image_context* ctx, std::vector<lossless_step>* trace,
                 std::uint64_t size_to_beat)
        : out_(out), pixels_(pixels), ctx_(*ctx), trace_(trace), size_to_beat_(size_to_beat),
          facts_(pixels, ctx->pixel_count) {}

    unsigned run();

private:
    void note(lossless_step step) {
        if (trace_ != nullptr) trace_->push_back(step);
    }
    std::uint8_t level() const { return ctx_.png_level; }
    bool palette_sized() const { return ctx_.colour_count >= 1 && ctx_.colour_count <= palette_colour_limit; }
    std::uint64_t unreached_size() const { return std::uint64_t {4} * ctx_.pixel_count; }
    std::span<unsigned char> pixel_span() { return {pixels_, std::size_t {ctx_.pixel_count} * rgba}; }
    void use_preset(std::uint8_t preset) { palette_order_preset(preset, order_, ctx_); }

    unsigned encode_main(bytes& out) { return encode_into(out, pixels_, ctx_, state_, order_); }

    std::optional<next_step> tune_known_palette();
    // The tuning table's preset with its interlace and weights, into the main settings.
    void apply_tuned_preset();
    void settle_transparent_pixels();
    std::optional<next_step> prepare_for_trials();
    next_step first_trials();
    bool estimate_shortcut_applies() const;
    next_step estimate_shortcut();
    unsigned truecolour_and_palette_trials();
    next_step choose_between_first_trials();
    next_step colour_type_trials();
    next_step small_image_trial_then_palette_stage();
    next_step strategy_7_trial();
    void strategy_11_trial();
    void reuse_best_filters();
    // The final encode filters each row as `file` did; false (nothing changed) when its filter
    // bytes cannot be read.
    bool use_filters_of(const bytes& file);
    next_step after_further_trials();
    next_step palette_stage();
    unsigned palette_order_race(const bytes& palette, std::uint8_t first_preset);
    next_step keep_cooccurrence_palette();
    bool few_colour_pair();
    next_step final_stage();
    bool grey_race();
    next_step final_encode();
    // A final encode into `file` under the size to beat: a compression that passes it stops, and
    // `file` ends empty (no error).
    unsigned encode_final(bytes& file, bool limited);

    void prepare_palette_order();
    unsigned record_automatic_choice();
    void rgba_round_trip();
    // A trial encoded into the trial output, taken when smaller than the best so far: it becomes
    // the best file.
    bool trial_taken(unsigned error);
    // The palette of the main state's last encode: the one the colour-type trials and the
    // palette race read.
    bytes trial_palette() const { return palette_of(state_); }
    void set_best(std::uint64_t size) { ctx_.best_trial_size = static_cast<std::uint32_t>(size); }

    bytes& out_;
    unsigned char* pixels_;
    image_context& ctx_;
    std::vector<lossless_step>* trace_;
    const std::uint64_t size_to_beat_;
    const pixel_facts facts_;

    lodepng::State state_;
    palette_order_settings order_ {};
    bytes trial_file_;
    bytes filters_;
    bool palette_prepared_ = false;
    unsigned error_ = 0;
};

}  // namespace png_lossless
