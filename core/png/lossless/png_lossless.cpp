// The lossless PNG optimiser: the smallest PNG it can find for one still image without changing
// a visible pixel. A fixed sequence of quick trial encodes (palette order, filter strategy and
// colour type), a race of palette orders for palette images, a race of grey against the
// automatic colour choice for photographs, and one final encode with the strongest compressor
// the effort level allows. The route through the steps depends on the image's statistics in
// the context; each step is one function below, and `run` reads like the list of steps.
//
// Owns for one call: the main codec state (every decision ends in it), the trial states of the
// sections, up to three trial outputs and two pixel copies. When the image has more than one
// thread the first trials and the palette race run as parallel sections (parallel_sections.h):
// each section encodes with its own state and output and reports in its own slot; none writes
// the shared context. Never prints; a failed encode or allocation fails the file with result 1.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "core/png/lossless/compressor_choice.h"
#include "core/png/lossless/palette_fingerprint_tables.h"
#include "core/png/lossless/palette_order_presets.h"
#include "core/parallel/parallel_sections.h"
#include "core/pixels/pixel_ops.h"
#include "core/analysis/png_analysis.h"
#include "core/png/chunks/png_inspection.h"
#include "core/png/lossless/png_lossless_trace.h"
#include "core/png/lossless/png_lossless_rules.h"
#include "core/png/png_modes.h"
#include "core/pixels/transparent_key.h"
#include "lodepng/lodepng.h"
#include "lz4_size_estimator/lz4_size_estimator.h"

namespace {

using bytes = std::vector<unsigned char>;
using lodepng::palette_order_settings;

constexpr std::size_t rgba = 4;

// Presets of the optimiser's own steps (palette_order_presets.h).
constexpr std::uint8_t preset_keep_order = 0;
constexpr std::uint8_t preset_translucent_first = 1;
constexpr std::uint8_t preset_nearest_chain = 2;
constexpr std::uint8_t preset_small_palette_trial = 10;   // descending weighted key chain
constexpr std::uint8_t preset_large_palette_trial = 3;    // weighted chain, variant 1
constexpr std::uint8_t preset_key_sort = 8;
constexpr std::uint8_t preset_grey_race = 3;
constexpr std::uint8_t preset_grey_palette_race = 4;
constexpr std::uint8_t preset_colour_palette_race = 55;
constexpr std::uint8_t preset_race_second = 57;
constexpr std::uint8_t preset_race_third = 58;
constexpr std::uint8_t preset_photo_palette_strong = 55;

// Filter-strategy codes (compressor_choice.h).
constexpr std::uint8_t filter_none = 0;
constexpr std::uint8_t filter_given = 6;
constexpr std::uint8_t filter_trial_7 = 7;
constexpr std::uint8_t filter_palette = 8;
constexpr std::uint8_t filter_zlib_trials = 11;
constexpr std::uint8_t filter_estimated = 17;
constexpr std::uint8_t filter_large_grey = 3;

// Compressor codes.
constexpr std::uint8_t compressor_fastest = 0;
constexpr std::uint8_t compressor_palette_prepass = 7;
constexpr std::uint8_t compressor_shortcut = 10;
constexpr std::uint8_t compressor_literal_runs = 77;

// The second palette trial is a weighted key chain up to this size, a weighted chain above.
constexpr std::uint32_t small_palette_trial_pixels = 65536;
// Trial C (strategy 11) and its serial counterpart need many colours: fewer gain nothing.
constexpr std::uint32_t zlib_trial_colours = 1280;
// The shortcut: a lowest-effort image of many colours estimated instead of trial-encoded.
constexpr std::uint32_t shortcut_colours = 1024;
constexpr std::uint32_t shortcut_max_pixels = 1048575;
// Palette images of at most this many colours never profit from reordering trials.
constexpr std::uint32_t palette_colour_limit = 256;
// The few-colour pair pays off from five colours on (below that the bit depth decides).
constexpr std::uint32_t few_colour_pair_colours = 4;
// The race needs more than this many entries to have orders worth comparing.
constexpr std::size_t race_min_entries = 4;
// Small files of small images may be smaller without any palette or colour reduction.
constexpr std::uint64_t small_trial_max_file = 4095;
constexpr std::uint32_t small_trial_max_pixels = 16384;
// A best file with this share of non-opaque pixels is decoded back before the final encode, so
// that it starts from the cleaned transparent pixels of the best trial.
constexpr std::uint8_t decode_back_non_opaque_percent = 3;
// Last trial: palette images with this many differing neighbours gain from the literal hook.
constexpr std::uint64_t last_trial_differ_percent = 49;
// The grey race covers images up to 2^24 - 1 pixels.
constexpr std::uint32_t grey_race_max_pixels = 16777215;
// The co-occurrence orders, whose palette the final encode keeps exactly.
constexpr std::uint32_t first_cooccurrence_mode = 10;
constexpr std::uint32_t last_cooccurrence_mode = 35;
constexpr float cooccurrence_final_post_pass = 24;
// The transparent-entry colour order of the palette preparation.
constexpr std::uint32_t transparent_entry_mode = 36;
// The shortcut's estimator mode (a chain of 32 candidates).
constexpr int shortcut_estimator_mode = 2;

constexpr unsigned codec_out_of_memory = lodepng::error_out_of_memory;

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
template <class Pixel>
unsigned encode_pixels(bytes& out, Pixel* pixels, const image_context& ctx, lodepng::LodePNGState& state,
                       const palette_order_settings& order) {
    out.clear();
    unsigned char* data = nullptr;
    std::size_t size = 0;
    const unsigned error = lodepng::encode_buffer(&data, &size, pixels, ctx.width, ctx.height, state, order);
    try {
        if (error == 0 && data != nullptr) out.assign(data, data + size);
    } catch (const std::bad_alloc&) {
        std::free(data);
        return codec_out_of_memory;
    }
    std::free(data);
    if (error != 0) return error;
    return out.empty() ? unsigned {lodepng::error_no_input} : 0u;
}

unsigned encode_into(bytes& out, const unsigned char* pixels, const image_context& ctx, lodepng::LodePNGState& state,
                     const palette_order_settings& order) {
    return encode_pixels(out, pixels, ctx, state, order);
}

// Decodes one of our own files back into the caller's pixel buffer (same size, RGBA).
unsigned decode_into(unsigned char* pixels, const image_context& ctx, const bytes& file,
                     lodepng::LodePNGState& state) {
    bytes decoded;
    unsigned w = 0;
    unsigned h = 0;
    const unsigned error = lodepng::decode_png(decoded, w, h, state, file);
    if (error != 0) return error;
    if (w != ctx.width || h != ctx.height || decoded.size() != std::size_t {ctx.pixel_count} * rgba)
        return lodepng::error_pixels_too_short;
    std::memcpy(pixels, decoded.data(), decoded.size());
    return 0;
}

// A second state with the settings of `source` (its palettes copied): each section of the
// palette race encodes with one of these.
unsigned copy_state(lodepng::LodePNGState& dest, const lodepng::LodePNGState& source) {
    dest.decoder = source.decoder;
    dest.encoder = source.encoder;
    dest.info_png.compression_method = source.info_png.compression_method;
    dest.info_png.filter_method = source.info_png.filter_method;
    dest.info_png.interlace_method = source.info_png.interlace_method;
    if (const unsigned e = lodepng::color_mode_copy(dest.info_png.color, source.info_png.color)) return e;
    if (const unsigned e = lodepng::color_mode_copy(dest.info_raw, source.info_raw)) return e;
    return lodepng::color_mode_copy(dest.output_mode, source.output_mode);
}

// Sets the colour mode the encoder writes when it does not choose one itself.
void force_colour_type(lodepng::LodePNGState& state, unsigned colour_type) {
    state.encoder.auto_convert = 0;
    lodepng::palette_clear(state.info_png.color);
    state.info_png.color.colortype = colour_type;
    state.info_png.color.bitdepth = 8;
    state.info_png.color.key_defined = 0;
}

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

// The palette of a state's last automatic encode, as RGBA entries.
bytes palette_of(const lodepng::LodePNGState& state) {
    const lodepng::color_mode& mode = state.output_mode;
    if (mode.palette == nullptr) return {};
    return bytes(mode.palette, mode.palette + mode.palettesize * rgba);
}

std::size_t translucent_entries(const bytes& palette) {
    std::size_t n = 0;
    for (std::size_t i = 3; i < palette.size(); i += rgba) n += palette[i] < 255;
    return n;
}

// One section of the first trials: its own context copy, state and output.
struct trial_slot {
    image_context ctx;
    encode_slot out;
    bytes palette;  // the palette of its encode (the first section's is the trial palette)
    bool ran = false;
};

// Where the route goes next.
enum class next_step { colour_type_trials, strategy_7, strategy_11, palette_stage, final_stage, final_encode, done };

class lossless_run {
public:
    lossless_run(bytes& out, unsigned char* pixels, image_context* ctx, std::vector<lossless_step>* trace)
        : out_(out), pixels_(pixels), ctx_(*ctx), trace_(trace), facts_(pixels, ctx->pixel_count) {}

    unsigned run();

private:
    void note(lossless_step step) {
        if (trace_ != nullptr) trace_->push_back(step);
    }
    std::uint8_t level() const { return ctx_.png_level; }
    std::uint64_t unreached_size() const { return std::uint64_t {4} * ctx_.pixel_count; }
    std::span<unsigned char> pixel_span() { return {pixels_, std::size_t {ctx_.pixel_count} * rgba}; }
    void preset_into_p(std::uint8_t preset) { palette_order_preset(preset, order_, ctx_); }

    unsigned encode_main(bytes& out) { return encode_into(out, pixels_, ctx_, state_, order_); }

    std::optional<next_step> tune_known_palette();
    void settle_transparent_pixels();
    std::optional<next_step> prepare_for_trials();
    next_step first_trials();
    bool estimate_shortcut_applies() const;
    next_step estimate_shortcut();
    unsigned parallel_first_trials();
    unsigned serial_first_trials();
    next_step choose_between_first_trials();
    next_step colour_type_trials();
    next_step small_image_trial_then_palette_stage();
    next_step strategy_7_trial();
    void strategy_11_trial();
    void reuse_best_filters();
    next_step after_further_trials();
    next_step palette_stage();
    unsigned palette_order_race(const bytes& palette, std::uint8_t first_preset);
    next_step keep_cooccurrence_palette();
    bool few_colour_pair();
    next_step final_stage();
    bool grey_race();
    next_step final_encode();

    unsigned trial_encode(lodepng::LodePNGState& state, unsigned char* pixels, encode_slot& out, bool palette,
                          bool force, image_context& ctx) const;
    void prepare_palette_order();
    unsigned record_automatic_choice();
    void rgba_round_trip();
    // A trial of S into O2, taken when smaller than best: O2 becomes the best file.
    bool trial_taken(unsigned error);
    bytes trial_palette() const { return parallel_first_trials_ ? first_section_palette_ : palette_of(state_); }
    void set_best(std::uint64_t size) { ctx_.best_trial_size = static_cast<std::uint32_t>(size); }

    bytes& out_;
    unsigned char* pixels_;
    image_context& ctx_;
    std::vector<lossless_step>* trace_;
    const pixel_facts facts_;

    lodepng::State state_;
    palette_order_settings order_ {};
    bytes o2_;
    bytes filters_;
    bytes first_section_palette_;
    bool parallel_first_trials_ = false;
    bool palette_prepared_ = false;
    unsigned error_ = 0;
};

unsigned lossless_run::trial_encode(lodepng::LodePNGState& state, unsigned char* pixels, encode_slot& out,
                                    bool palette, bool force, image_context& ctx) const {
    if (ctx.alpha_mode == 0 || ctx.single_alpha_value) state.encoder.clean_transparent = 0;
    choose_compressor(true, state, &ctx);
    palette_order_settings order {};
    if (palette) {
        if (ctx.alpha_mode == 1 && ctx.target_colour_type > 3 && !ctx.single_alpha_value)
            (void)bleed_transparent_rgb({pixels, std::size_t {ctx.pixel_count} * rgba}, ctx);
        palette_order_preset(
            ctx.pixel_count <= small_palette_trial_pixels ? preset_small_palette_trial : preset_large_palette_trial,
            order, ctx);
        if (force) {
            set_filter_strategy(filter_zlib_trials, state, &ctx);
        } else {
            choose_filter_strategy(state, &ctx);
        }
    } else {
        palette_order_preset(preset_keep_order, order, ctx);
        set_filter_strategy(filter_none, state, &ctx);
    }
    out.error = encode_into(out.file, pixels, ctx, state, order);
    return out.error;
}

// The encoder's transparent-entry order gives the palette's transparent entry a colour and every
// fully transparent pixel that colour, so that all of them map to one entry. Stored blocks: only
// the pixels matter here, the file is dropped. An opaque image has no such entry and is not
// encoded; `record_automatic_choice` then tells what the encoder will choose.
void lossless_run::prepare_palette_order() {
    palette_prepared_ = true;
    state_.encoder.compress.btype = 0;
    set_filter_strategy(filter_none, state_, &ctx_);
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

// Grey images with alpha: the encoder's transparent-pixel cleaning, applied to the pixels once,
// so that every later trial starts from the cleaned colours.
void lossless_run::rgba_round_trip() {
    state_.encoder.auto_convert = 0;
    state_.info_png.color.colortype = lodepng::color_rgba;
    state_.info_png.color.bitdepth = 8;
    state_.encoder.compress.btype = 0;
    bytes file;
    unsigned e = encode_main(file);
    if (e == 0) {
        lodepng::State reader;
        e = decode_into(pixels_, ctx_, file, reader);
    }
    if (e != 0) error_ = e;
    state_.encoder.auto_convert = 1;
    state_.encoder.compress.btype = 2;
}

bool lossless_run::trial_taken(unsigned error) {
    if (error != 0) {
        error_ = error;
        return false;
    }
    if (o2_.size() < smallest_counted_file || o2_.size() >= ctx_.best_trial_size) return false;
    std::swap(out_, o2_);
    set_best(out_.size());
    return true;
}

// Step 2: a palette seen before gets its tuned preset without any trial.
std::optional<next_step> lossless_run::tune_known_palette() {
    if (level() >= 4 && ctx_.palette_order_source) palette_fingerprint_rules(ctx_);
    if (!ctx_.palette_fingerprint_valid || !ctx_.palette_order_source) return std::nullopt;
    ctx_.palette_order_choice = tuning_by_palette_fingerprint(ctx_);
    if (ctx_.palette_order_choice == -1) return std::nullopt;
    note(lossless_step::palette_tuning);
    preset_into_p(static_cast<std::uint8_t>(ctx_.palette_order_choice));
    if (ctx_.interlace_output) state_.info_png.interlace_method = 1;
    order_.weight0 = ctx_.palette_order_weights[0];
    order_.weight1 = ctx_.palette_order_weights[1];
    order_.weight2 = ctx_.palette_order_weights[2];
    order_.weight3 = ctx_.palette_order_weights[3];
    return ctx_.target_colour_type == 3 ? next_step::palette_stage : next_step::final_stage;
}

// Step 3: images whose only non-opaque alpha is 0 get a key colour for their transparent
// pixels; other images with alpha get black ones (the filters then see runs of zeros).
void lossless_run::settle_transparent_pixels() {
    if (ctx_.alpha_mode == 1) {
        if (ctx_.single_alpha_value && ctx_.target_colour_type != 3) {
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

// Step 5: the trial compressor, and for a palette image the fingerprint of the palette the
// encoder will choose, which may know its best preset.
std::optional<next_step> lossless_run::prepare_for_trials() {
    choose_compressor(true, state_, &ctx_);
    const bool palette_sized = ctx_.colour_count >= 1 && ctx_.colour_count <= palette_colour_limit;
    if (!palette_sized || !ctx_.palette_order_source || ctx_.palette_fingerprint_valid) return std::nullopt;
    prepare_palette_order();
    if (error_ == 0) error_ = record_automatic_choice();
    if (error_ != 0) return std::nullopt;
    colour_type_from_state(colour_type_of_encoder_choice, state_, &ctx_);
    if (ctx_.target_colour_type == 3) palette_fingerprint(fingerprint_source::encoder_palette, state_, &ctx_);
    if (level() >= 4) palette_fingerprint_rules(ctx_);
    if (!ctx_.palette_order_source) return std::nullopt;
    return tune_known_palette();
}

bool lossless_run::estimate_shortcut_applies() const {
    return ctx_.image_threads == 1 && level() == 0 && ctx_.colour_count > shortcut_colours &&
           ctx_.target_colour_type == 6 && ctx_.pixel_count <= shortcut_max_pixels;
}

// Step 6.2: at the lowest effort a many-coloured image is estimated, not trial-encoded.
next_step lossless_run::estimate_shortcut() {
    note(lossless_step::estimate_shortcut);
    lz4_size_estimator estimator;
    const auto unfiltered = estimator.estimate_filtered_size(pixels_, ctx_.width, ctx_.height, rgba,
                                                             estimator_filter::none, shortcut_estimator_mode);
    const auto filtered = estimator.estimate_filtered_size(pixels_, ctx_.width, ctx_.height, rgba,
                                                           estimator_filter::per_row, shortcut_estimator_mode);
    if (unfiltered && filtered && !estimate_prefers_filtering(*unfiltered, *filtered)) {
        set_filter_strategy(filter_none, state_, &ctx_);
    } else {
        (void)bleed_transparent_rgb(pixel_span(), ctx_);
        set_filter_strategy(filter_estimated, state_, &ctx_);
    }
    set_compressor_level(compressor_shortcut, state_, &ctx_);
    return next_step::final_encode;
}

// Step 6.1: three trials at once, each on its own context copy, state and output: A without
// palette work, B with the palette trial order, C as B with the zlib-trial filter strategy
// (only for many-coloured truecolour images at the highest efforts).
unsigned lossless_run::parallel_first_trials() {
    note(lossless_step::first_trials);
    parallel_first_trials_ = true;
    bytes copy_a(pixels_, pixels_ + std::size_t {ctx_.pixel_count} * rgba);
    bytes copy_c = copy_a;
    const bool run_c = level() >= 4 && ctx_.pixel_count < ctx_.extra_trial_pixel_limit &&
                       ctx_.target_colour_type != 3 && ctx_.colour_count > zlib_trial_colours &&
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
    o2_ = std::move(size_c < size_b ? c.out.file : b.out.file);
    out_ = std::move(a.out.file);
    first_section_palette_ = std::move(a.palette);
    if (ctx_.truecolour_trial_size < size_b) {
        preset_into_p(preset_keep_order);
        set_filter_strategy(filter_none, state_, &ctx_);
    } else {
        preset_into_p(preset_key_sort);
        choose_filter_strategy(state_, &ctx_);
    }
    if (ctx_.colour_count >= 1 && ctx_.colour_count <= palette_colour_limit) ctx_.target_colour_type = 3;
    return 0;
}

// Step 6.3: the same two trials on one thread, both into O: A as it comes, B after the colour
// type of A's automatic choice is known.
unsigned lossless_run::serial_first_trials() {
    note(lossless_step::first_trials_serial);
    preset_into_p(preset_keep_order);
    set_filter_strategy(filter_none, state_, &ctx_);
    if (const unsigned e = encode_main(out_)) return e;
    ctx_.truecolour_trial_size = static_cast<std::uint32_t>(out_.size());
    colour_type_from_state(colour_type_of_encoder_choice, state_, &ctx_);
    if (ctx_.alpha_mode == 1 && ctx_.target_colour_type > 3 && !ctx_.single_alpha_value)
        (void)bleed_transparent_rgb(pixel_span(), ctx_);
    preset_into_p(preset_key_sort);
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

// Step 7: the palette trial wins when smaller, or by a near tie.
next_step lossless_run::choose_between_first_trials() {
    const std::uint64_t a = ctx_.truecolour_trial_size;
    const std::uint64_t b = ctx_.palette_trial_size;
    const std::uint8_t t = ctx_.target_colour_type;
    ctx_.second_trial_smaller = first_trials_choose_palette(a, b, ctx_);
    if (b >= a && t > 2 && !ctx_.second_trial_smaller && t != 3 && ctx_.alpha_mode == 1)
        (void)fill_transparent_rgb(pixel_span(), 0, 0, 0, ctx_);
    if (!ctx_.second_trial_smaller) {
        preset_into_p(preset_keep_order);
        set_filter_strategy(filter_none, state_, &ctx_);
        set_best(a);
        return t == 3 ? next_step::colour_type_trials : next_step::final_stage;
    }
    if (t != 3 && o2_.size() >= smallest_counted_file) std::swap(out_, o2_);
    set_best(b);
    return t != 3 ? next_step::strategy_11 : next_step::colour_type_trials;
}

// Step 8.1: for palette targets, whether grey, RGB or (for small files) plain RGBA does better.
next_step lossless_run::colour_type_trials() {
    const bytes palette = trial_palette();
    const bool palette_won = ctx_.second_trial_smaller;
    const bool opaque = ctx_.non_opaque_percent == 0;
    if (palette.size() != 256 * rgba || palette_won) {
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
        if (allowed && trial_taken(encode_into(o2_, pixels_, ctx_, state_, order_))) {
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
    set_filter_strategy(filter_none, state_, &ctx_);
    if (trial_taken(encode_into(o2_, pixels_, ctx_, state_, order_))) {
        ctx_.target_colour_type = static_cast<std::uint8_t>(type);
        ctx_.second_trial_smaller = false;
        return next_step::final_stage;
    }
    state_.encoder.auto_convert = 1;
    return error_ != 0 ? next_step::done : next_step::palette_stage;
}

// Step 8.2: the strategy-7 filter trial when the palette trial won.
next_step lossless_run::strategy_7_trial() {
    if (level() > 2 && ctx_.second_trial_smaller) {
        note(lossless_step::strategy_7_trial);
        set_filter_strategy(filter_trial_7, state_, &ctx_);
        trial_taken(encode_into(o2_, pixels_, ctx_, state_, order_));
        if (error_ != 0) return next_step::done;
    }
    if (ctx_.target_colour_type == 3) {
        return ctx_.non_opaque_percent != 0 ? small_image_trial_then_palette_stage() : next_step::palette_stage;
    }
    return ctx_.second_trial_smaller ? next_step::strategy_11 : next_step::final_stage;
}

// Step 8.3: the zlib-trial filter strategy, on one thread (the sections ran it as trial C).
void lossless_run::strategy_11_trial() {
    if (level() >= 4 && ctx_.pixel_count < ctx_.extra_trial_pixel_limit && ctx_.colour_count > zlib_trial_colours &&
        ctx_.compressor_level == compressor_fastest) {
        note(lossless_step::strategy_11_trial);
        ctx_.force_filter_strategy = true;
        choose_filter_strategy(state_, &ctx_);
        trial_taken(encode_into(o2_, pixels_, ctx_, state_, order_));
    } else {
        ctx_.force_filter_strategy = false;
    }
}

// Step 8.4: the final encode filters each row exactly as the best trial did.
void lossless_run::reuse_best_filters() {
    bytes types;
    if (lodepng::get_filter_types(types, out_, ctx_.height) != 0) return;
    note(lossless_step::filter_reuse);
    filters_ = std::move(types);
    set_filter_strategy(filter_given, state_, &ctx_);
    state_.encoder.predefined_filters = filters_.data();
    state_.encoder.predefined_filters_count = filters_.size();
}

// Steps 8.3 to 8.5.
next_step lossless_run::after_further_trials() {
    strategy_11_trial();
    if (error_ != 0) return next_step::done;
    reuse_best_filters();
    if (ctx_.target_colour_type == 6 && ctx_.non_opaque_percent >= decode_back_non_opaque_percent &&
        ctx_.alpha_mode == 1) {
        lodepng::State reader;
        if (const unsigned e = decode_into(pixels_, ctx_, out_, reader)) {
            error_ = e;
            return next_step::done;
        }
    }
    return next_step::final_stage;
}

// The palette race: s1, then (from effort 2 on) presets 57 and 58, each encoded with its own
// copy of S and its own record; as sections when the image has threads. Returns an error.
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
    preset_into_p(fallback);
    set_filter_strategy(filter_none, state_, &ctx_);
    return 0;
}

// Step 9.
next_step lossless_run::palette_stage() {
    ctx_.png_level = palette_stage_level(level(), ctx_.pixel_count);

    if (ctx_.palette_order_choice != -1) {
        if (!ctx_.palette_order_source) return keep_cooccurrence_palette();
        if (!palette_prepared_) prepare_palette_order();
        if (error_ != 0) return next_step::done;
        ctx_.palette_order_choice = tuning_by_palette_fingerprint(ctx_);
        if (ctx_.palette_order_choice != -1) {
            note(lossless_step::palette_tuning);
            preset_into_p(static_cast<std::uint8_t>(ctx_.palette_order_choice));
            if (ctx_.interlace_output) state_.info_png.interlace_method = 1;
            order_.weight0 = ctx_.palette_order_weights[0];
            order_.weight1 = ctx_.palette_order_weights[1];
            order_.weight2 = ctx_.palette_order_weights[2];
            order_.weight3 = ctx_.palette_order_weights[3];
            set_filter_strategy(ctx_.chosen_filter_strategy, state_, &ctx_);
            ctx_.second_trial_smaller = ctx_.chosen_filter_strategy != 0;
            return keep_cooccurrence_palette();
        }
    }

    const bytes palette = trial_palette();
    ctx_.trns_length = static_cast<std::uint16_t>(translucent_entries(palette));
    const bool grey_start = ctx_.grey && (level() >= 2 || ctx_.trns_length == 0);
    set_filter_strategy(filter_palette, state_, &ctx_);
    error_ = palette_order_race(palette, grey_start ? preset_grey_palette_race : preset_colour_palette_race);
    if (error_ != 0) return next_step::done;
    return keep_cooccurrence_palette();
}

// Step 9.6: a co-occurrence order is encoded once more and its palette is kept exactly: the
// file is decoded back and the final encode writes its colour mode as it stands.
next_step lossless_run::keep_cooccurrence_palette() {
    if (order_.order_mode < first_cooccurrence_mode || order_.order_mode > last_cooccurrence_mode)
        return next_step::final_stage;
    set_compressor_level(compressor_palette_prepass, state_, &ctx_);
    order_.weight3 = cooccurrence_final_post_pass;
    if ((error_ = encode_main(o2_)) != 0) return next_step::done;
    set_best(o2_.size());
    if ((error_ = decode_into(pixels_, ctx_, o2_, state_)) != 0) return next_step::done;
    state_.encoder.auto_convert = 0;
    order_.weight3 = 0;
    return next_step::final_stage;
}

// Step 10: images of 1 to 16 colours. Above four colours (at the higher efforts) the file is
// also tried at 8 bits per sample, which often compresses better than packed samples. Returns
// true when the optimiser ends here.
bool lossless_run::few_colour_pair() {
    preset_into_p(preset_keep_order);
    set_filter_strategy(filter_none, state_, &ctx_);
    if (level() <= 2 || ctx_.colour_count <= few_colour_pair_colours) return false;
    note(lossless_step::few_colour_pair);
    choose_compressor(true, state_, &ctx_);
    if ((error_ = encode_main(out_)) != 0) return true;
    if ((error_ = decode_into(pixels_, ctx_, out_, state_)) != 0) return true;
    state_.encoder.auto_convert = 0;
    state_.info_raw.bitdepth = 8;
    widen_to_8_bits(state_.info_png.color);
    if ((error_ = encode_main(o2_)) != 0) return true;
    if (out_.size() >= o2_.size()) {
        std::swap(out_, o2_);
    } else {
        state_.encoder.auto_convert = 1;
    }
    set_best(out_.size());
    return true;
}

// Step 11.2's race for photographs: grey against the automatic choice, always as two sections.
// Returns true when the literal-run compressor stays for the final encode.
bool lossless_run::grey_race() {
    note(lossless_step::grey_race);
    if (ctx_.pixel_count > grey_race_max_pixels) {
        if (ctx_.width == ctx_.height) return false;
        set_filter_strategy(level() == 0 ? filter_large_grey : filter_palette, state_, &ctx_);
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
        set_filter_strategy(filter_palette, state_, &ctx_);
        set_compressor_level(compressor_literal_runs, state_, &ctx_);
        return true;
    }
    if (grey) {
        preset_into_p(preset_grey_race);
        set_filter_strategy(filter_palette, state_, &ctx_);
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
            o2_ = std::move(forced.file);
        } else {
            o2_ = std::move(automatic.file);
        }
        choose_compressor(true, state_, &ctx_);
        return false;
    }
    set_filter_strategy(filter_palette, state_, &ctx_);
    set_compressor_level(compressor_literal_runs, state_, &ctx_);
    if (level() == 0) return true;
    if ((error_ = encode_main(o2_)) != 0) return false;
    choose_compressor(true, state_, &ctx_);
    return false;
}

// Step 11: the compressor of the final encode, the grey race for photographs.
next_step lossless_run::final_stage() {
    if (ctx_.few_colours && few_colour_pair()) return next_step::done;
    if (!ctx_.photo_like) {
        choose_compressor(false, state_, &ctx_);
        return next_step::final_encode;
    }
    const bool keep_literal_runs = grey_race();
    if (error_ != 0) return next_step::done;
    if (ctx_.target_colour_type == 3) {
        preset_into_p(preset_nearest_chain);
        if (ctx_.chosen_filter_strategy != 0) ctx_.second_trial_smaller = true;
        if (ctx_.second_trial_smaller)
            preset_into_p(level() < 3 ? preset_key_sort : preset_photo_palette_strong);
    }
    if (!keep_literal_runs) choose_compressor(false, state_, &ctx_);
    return next_step::final_encode;
}

// Steps 11.3 and 11.4: the final encode, and for palette images with busy rows one more with
// the literal-run compressor and the final file's own filters.
next_step lossless_run::final_encode() {
    note(lossless_step::final_encode);
    if ((error_ = encode_main(out_)) != 0) return next_step::done;
    const bool last_trial = ctx_.second_trial_smaller && ctx_.target_colour_type == 3 &&
                            ctx_.differ_percent > last_trial_differ_percent && !ctx_.photo_like;
    if (last_trial) {
        note(lossless_step::last_trial);
        set_compressor_level(compressor_literal_runs, state_, &ctx_);
        bytes types;
        if (lodepng::get_filter_types(types, out_, ctx_.height) == 0) {
            filters_ = std::move(types);
            set_filter_strategy(filter_given, state_, &ctx_);
            state_.encoder.predefined_filters = filters_.data();
            state_.encoder.predefined_filters_count = filters_.size();
            if ((error_ = encode_main(o2_)) != 0) return next_step::done;
        } else {
            o2_.clear();
        }
    }
    if ((last_trial || ctx_.photo_like) && o2_.size() >= smallest_counted_file && o2_.size() < out_.size())
        std::swap(out_, o2_);
    set_best(out_.size());
    return next_step::done;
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

}  // namespace

std::uint8_t optimize_png_lossless(std::vector<unsigned char>& out, unsigned char* pixels, image_context* ctx,
                                   std::vector<lossless_step>* trace) {
    unsigned error = 0;
    try {
        lossless_run run(out, pixels, ctx, trace);
        error = run.run();
    } catch (const std::bad_alloc&) {
        error = codec_out_of_memory;
    }
    if (error != 0) out.clear();
    ctx->error = error == 0 ? result_ok : result_failed;
    return ctx->error;
}

std::uint8_t optimize_png_lossless(std::vector<unsigned char>& out, unsigned char* pixels, image_context* ctx) {
    return optimize_png_lossless(out, pixels, ctx, nullptr);
}
