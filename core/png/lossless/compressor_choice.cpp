#include "core/png/lossless/compressor_choice.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <limits>

#include "bdeflate/bdeflate.h"
#include "bdeflate/level_table.h"
#include "lodepng/error_numbers.h"
#include "platform/platform.h"
#include "zopfli/deflate.h"
#include "zopfli/options.h"

namespace {

// ---- The hooks ----------------------------------------------------------------------------

// Parameters of the zopfli hook when the state carries none.
constexpr zopfli_param_bytes default_zopfli_params{2, 1, 1, 0};

unsigned zopfli_result(zopfli_status status) {
    switch (status) {
    case zopfli_status::out_of_memory: return lodepng::error_out_of_memory;
    case zopfli_status::over_limit: return lodepng::error_over_size_limit;
    default: return compressor_failed;
    }
}

// ---- Installing a hook ------------------------------------------------------------------

struct level_hook {
    std::uint8_t code;
    lodepng::compress_callback* hook;
};

// The level codes that have a bdeflate hook of their own; indexed by nothing, searched by code.
constexpr level_hook level_hooks[] = {
    {0, compress_level_0},   {4, compress_level_4},   {7, compress_level_7},   {8, compress_level_8},
    {9, compress_level_9},   {10, compress_level_10}, {11, compress_level_11}, {12, compress_level_12},
    {13, compress_level_13}, {77, compress_level_77}, {88, compress_level_88}, {89, compress_level_89},
};

// Every hook runs a level that bdeflate has, so allocating its compressor never fails for want
// of a level row.
constexpr bool hooks_have_bdeflate_levels() {
    for (const level_hook& entry : level_hooks) {
        if (!bdeflate_find_level(entry.code)) return false;
    }
    return true;
}
static_assert(hooks_have_bdeflate_levels());

lodepng::compress_callback* hook_of_level(std::uint8_t code) {
    for (const level_hook& entry : level_hooks) {
        if (entry.code == code) return entry.hook;
    }
    return compress_level_77;
}

// Installs zopfli with level `level`, `threads` threads and `iterations` iterations; the
// context's `compressor_level` stays as it is.
void install_zopfli(std::uint8_t level, std::uint8_t threads, std::uint8_t iterations, lodepng::LodePNGState& state,
                    image_context* ctx) {
    // This one image size starts zopfli's iterated parse from no statistics.
    constexpr std::uint32_t fresh_statistics_pixel_count = 14999105;
    ctx->zopfli_params = {level, threads, iterations,
                          static_cast<std::uint8_t>(ctx->pixel_count == fresh_statistics_pixel_count ? 1 : 0)};
    state.encoder.compress.compress_callback = compress_zopfli;
    state.encoder.compress.custom_context = &ctx->zopfli_params;
}

// ---- The choice tables --------------------------------------------------------------------

// Size and effort bounds of the choice tables (pixel counts, inclusive).
constexpr std::uint32_t small_image_pixels = 147455;
constexpr std::uint32_t medium_image_pixels = 3686400;
constexpr std::uint32_t large_image_pixels = 10061584;
constexpr std::uint32_t any_image_pixels = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t raise_threads_above_pixels = 1048576;
constexpr unsigned raised_threads_cap = 16;
constexpr std::uint8_t highest_tested_level = 4;  // "not given" (0xFF) counts as this or more

// One rung of a size ladder: images of at most `max_pixels` pixels (and more than the rung
// before) get bdeflate level `code`. Smaller images afford the slower near-optimal levels.
struct size_rung {
    std::uint32_t max_pixels;
    std::uint8_t code;
};

// A ladder climbs in pixel count.
template <std::size_t rungs>
constexpr bool climbing_ladder(const size_rung (&ladder)[rungs]) {
    for (std::size_t i = 1; i < rungs; ++i) {
        if (ladder[i - 1].max_pixels >= ladder[i].max_pixels) return false;
    }
    return true;
}

// A climbing ladder whose last rung takes every image.
template <std::size_t rungs>
constexpr bool complete_ladder(const size_rung (&ladder)[rungs]) {
    return climbing_ladder(ladder) && ladder[rungs - 1].max_pixels == any_image_pixels;
}

// Every rung names a level of bdeflate, so the code gets its own hook or knowingly level 77.
template <std::size_t rungs>
constexpr bool ladder_levels_exist(const size_rung (&ladder)[rungs]) {
    for (const size_rung& rung : ladder) {
        if (!bdeflate_find_level(rung.code)) return false;
    }
    return true;
}

// The code of the first rung that the image's pixel count does not exceed (of the last rung
// for an image above them all).
template <std::size_t rungs>
constexpr std::uint8_t code_for_size(const size_rung (&ladder)[rungs], std::uint32_t pixels) {
    for (const size_rung& rung : ladder) {
        if (pixels <= rung.max_pixels) return rung.code;
    }
    return ladder[rungs - 1].code;
}

// Quick trials of photo-like images at level 3.
constexpr size_rung trial_photo_level3[] = {
    {small_image_pixels, 11}, {medium_image_pixels, 10}, {large_image_pixels, 9}, {any_image_pixels, 8}};
// Final encode at level 0: the cheap near-optimal level 88 up to about two megapixels.
constexpr size_rung final_level0[] = {{2250000, 88}, {any_image_pixels, 8}};
// Final encode at level 1; palette images stop at level 9 (final_level1_palette_cap).
constexpr size_rung final_level1[] = {{small_image_pixels, 11},
                                      {medium_image_pixels, 10},
                                      {large_image_pixels, 9},
                                      {16777216, 89},
                                      {any_image_pixels, 88}};
constexpr std::uint8_t final_level1_palette_cap = 9;
// Final encode at level 2 up to the last rung; larger images go by their thread count.
constexpr std::uint32_t final_level2_ladder_pixels = 2560000;
constexpr size_rung final_level2[] = {{small_image_pixels, 13}, {final_level2_ladder_pixels, 12}};

static_assert(complete_ladder(trial_photo_level3) && ladder_levels_exist(trial_photo_level3));
static_assert(complete_ladder(final_level0) && ladder_levels_exist(final_level0));
static_assert(complete_ladder(final_level1) && ladder_levels_exist(final_level1));
static_assert(climbing_ladder(final_level2) && ladder_levels_exist(final_level2));

// zopfli iterations of the final encode at level 3 and at the higher levels, one row each;
// indexed by the level minus 3. The zopfli level is 7 for grey and palette images, whose
// streams are short, and 5 for the rest.
struct final_zopfli_row {
    std::uint8_t one_thread_iterations;  // grey or palette: after a won trial, or up to 639,999 px
    std::uint8_t threaded_iterations;    // grey or palette: larger images without a won trial
    std::uint8_t won_small_iterations;   // other types after a won trial, up to 65,536 px
    std::uint8_t won_large_iterations;   // other types after a won trial, larger
    std::uint8_t plain_iterations;       // other types without a won trial
};
constexpr final_zopfli_row final_zopfli_rows[] = {
    {2, 4, 10, 4, 2},  // level 3
    {4, 8, 14, 8, 4},  // level 4, and a level not given
};
constexpr std::uint8_t grey_palette_zopfli_level = 7;
constexpr std::uint8_t colour_zopfli_level = 5;
static_assert(std::size(final_zopfli_rows) == highest_tested_level - 2);

// zopfli iterations of quick trials of few-colour images (1 to 16 colours) by effort level;
// 0 means bdeflate instead. Their streams are short enough for zopfli from level 3 on.
constexpr std::uint8_t few_colour_trial_iterations[] = {0, 0, 0, 2, 8};
static_assert(std::size(few_colour_trial_iterations) == highest_tested_level + 1);

// The row of the effort level in a table indexed by level, a level above the tested ones (or
// not given) taking the last.
constexpr std::size_t level_row(std::uint8_t png_level) { return std::min(png_level, highest_tested_level); }

// Images this large that would run on one thread get the machine's threads: they are few in
// a folder run, and their final encode dominates the time.
void raise_image_threads(image_context* ctx) {
    if (ctx->pixel_count <= raise_threads_above_pixels || ctx->image_threads != 1) return;
    const unsigned hardware = platform::hardware_threads();
    ctx->image_threads = static_cast<std::uint8_t>(hardware == 0 ? 1 : std::min(hardware, raised_threads_cap));
}

// zopfli's thread count where the tables give the image's threads. One thread takes zopfli's
// one-thread form, whose streams differ from those of two or more (and two or more agree), so
// such an image always takes the threaded form: a file's bytes do not depend on whether it ran
// alone or among others, nor on the machine. On one image thread that costs a second worker.
std::uint8_t zopfli_image_threads(const image_context* ctx) {
    constexpr std::uint8_t threaded_form = 2;
    return std::max(ctx->image_threads, threaded_form);
}

bool grey_or_palette(const image_context* ctx) {
    return ctx->target_colour_type == lodepng::color_grey || ctx->target_colour_type == lodepng::color_palette;
}

// Quick trial encodes: fast bdeflate levels, zopfli only for very few colours at high levels.
void choose_trial_compressor(lodepng::LodePNGState& state, image_context* ctx) {
    const std::uint8_t level = ctx->png_level;
    const std::uint32_t pixels = ctx->pixel_count;
    // Colour counts near the counting limit of a true-colour image compress better with lazy matching.
    constexpr std::uint32_t lazy_band_low = 7901;
    constexpr std::uint32_t lazy_band_high = 8000;

    std::uint8_t base = 0;
    if (ctx->target_colour_type == lodepng::color_palette) {
        base = 7;
    } else if (ctx->target_colour_type == lodepng::color_rgba && ctx->colour_count >= lazy_band_low &&
               ctx->colour_count <= lazy_band_high) {
        base = 4;
    }
    ctx->compressor_level = base;

    if (ctx->few_colours) {
        // The code records level 11 also when zopfli runs.
        ctx->compressor_level = 11;
        const std::uint8_t iterations = few_colour_trial_iterations[level_row(level)];
        if (iterations != 0) {
            install_zopfli(colour_zopfli_level, zopfli_image_threads(ctx), iterations, state, ctx);
        } else {
            set_compressor_level(ctx->photo_like ? 7 : 11, state, ctx);
        }
    } else if (!ctx->photo_like) {
        set_compressor_level(base, state, ctx);
    } else if (level <= 2) {
        set_compressor_level(7, state, ctx);
    } else if (level == 3) {
        set_compressor_level(code_for_size(trial_photo_level3, pixels), state, ctx);
    } else if (pixels <= large_image_pixels) {
        set_compressor_level(8, state, ctx);
    } else {
        // Huge photographs take a single zopfli iteration, whatever threads the machine has
        // (the choice must not depend on them); the code records level 10.
        ctx->compressor_level = 10;
        install_zopfli(colour_zopfli_level, zopfli_image_threads(ctx), 1, state, ctx);
    }
}

// Final encode at levels 3 and above: zopfli, one thread for small grey and palette images
// (their streams are short, and a thread of its own per file beats threads inside one file).
void choose_final_zopfli(lodepng::LodePNGState& state, image_context* ctx) {
    constexpr std::uint32_t many_iterations_pixels = 65536;
    constexpr std::uint32_t single_thread_pixels = 639999;
    const final_zopfli_row& row = final_zopfli_rows[level_row(ctx->png_level) - 3];
    const bool small = ctx->pixel_count <= many_iterations_pixels;

    if (grey_or_palette(ctx)) {
        if (ctx->second_trial_smaller || ctx->pixel_count <= single_thread_pixels) {
            ctx->image_threads = 1;
            install_zopfli(grey_palette_zopfli_level, 1, row.one_thread_iterations, state, ctx);
        } else {
            install_zopfli(grey_palette_zopfli_level, zopfli_image_threads(ctx), row.threaded_iterations, state,
                           ctx);
        }
    } else if (ctx->second_trial_smaller) {
        const std::uint8_t iterations = small ? row.won_small_iterations : row.won_large_iterations;
        install_zopfli(colour_zopfli_level, zopfli_image_threads(ctx), iterations, state, ctx);
    } else {
        install_zopfli(colour_zopfli_level, zopfli_image_threads(ctx), row.plain_iterations, state, ctx);
    }
}

// Final encode of the lossless optimiser: stronger bdeflate levels, then zopfli, as the effort
// level grows.
void choose_final_compressor(lodepng::LodePNGState& state, image_context* ctx) {
    const std::uint32_t pixels = ctx->pixel_count;
    switch (ctx->png_level) {
    case 0:
        set_compressor_level(code_for_size(final_level0, pixels), state, ctx);
        return;
    case 1: {
        std::uint8_t code = code_for_size(final_level1, pixels);
        if (ctx->target_colour_type == lodepng::color_palette && pixels > large_image_pixels) {
            code = final_level1_palette_cap;
        }
        set_compressor_level(code, state, ctx);
        return;
    }
    case 2:
        if (pixels <= final_level2_ladder_pixels) {
            set_compressor_level(code_for_size(final_level2, pixels), state, ctx);
        } else {
            // Larger images take zopfli whatever threads the machine has (the choice must not
            // depend on them); the code records level 12.
            ctx->compressor_level = 12;
            install_zopfli(colour_zopfli_level, zopfli_image_threads(ctx), 2, state, ctx);
        }
        return;
    default:
        choose_final_zopfli(state, ctx);
        return;
    }
}

}  // namespace

unsigned compress_bdeflate(int level, unsigned char** out, std::size_t* outsize, const unsigned char* in,
                           std::size_t insize, std::size_t size_limit) {
    // The block is sized by the compressor's bound, so the stream always fits; only the
    // allocations can fail. Under a limit it ends where a stream longer than the limit
    // overflows it (bdeflate keeps its last bytes for its stores, and an overflowed stream has
    // filled the rest): a stream that does not fit is then known to be past the limit.
    bdeflate_compressor* compressor = bdeflate_alloc_compressor(level);
    if (compressor == nullptr) return lodepng::error_out_of_memory;  // every level used here exists
    const std::size_t bound = bdeflate_compress_bound(compressor, insize);
    constexpr std::size_t past_limit = 1 + bdeflate_room_reserve;
    const bool limited = size_limit != 0 && bound > past_limit && size_limit < bound - past_limit;
    const std::size_t room = limited ? size_limit + past_limit : bound;
    auto* block = static_cast<unsigned char*>(std::malloc(room));
    if (block == nullptr) {
        bdeflate_free_compressor(compressor);
        return lodepng::error_out_of_memory;
    }
    const std::size_t produced = bdeflate_compress(compressor, in, insize, block, room);
    bdeflate_free_compressor(compressor);
    if (produced == 0) {  // a bound-sized block always fits; never hand out a broken stream
        std::free(block);
        return limited ? lodepng::error_over_size_limit : compressor_failed;
    }
    *out = block;
    *outsize = produced;
    return 0;
}

unsigned compress_zopfli(unsigned char** out, std::size_t* outsize, const unsigned char* in, std::size_t insize,
                         const lodepng::compress_settings* settings) {
    zopfli_param_bytes params = default_zopfli_params;
    if (settings != nullptr && settings->custom_context != nullptr) {
        params = *static_cast<const zopfli_param_bytes*>(settings->custom_context);
    }
    Zopflioptions options;
    zopfli_init_options(&options, params.level, params.threads, 1, params.iterations, params.ignore_prior_stats);
    if (settings != nullptr) options.size_limit = settings->size_limit;
    zopfli_bit_output stream;
    const zopfli_status status = zopfli_deflate(options, true, in, insize, &stream);
    if (status != zopfli_status::ok) {
        std::free(stream.data);
        return zopfli_result(status);
    }
    *out = stream.data;
    *outsize = static_cast<std::size_t>(stream.size);
    return 0;
}

void set_compressor_level(std::uint8_t code, lodepng::LodePNGState& state, image_context* ctx) {
    state.encoder.compress.compress_callback = hook_of_level(code);
    state.encoder.compress.custom_context = nullptr;  // the bdeflate hooks read no parameters
    ctx->compressor_level = code;
}

void choose_compressor(bool trial, lodepng::LodePNGState& state, image_context* ctx) {
    raise_image_threads(ctx);
    if (trial) {
        choose_trial_compressor(state, ctx);
    } else {
        choose_final_compressor(state, ctx);
    }
}

void choose_compressor_lossy(lodepng::LodePNGState& state, image_context* ctx) {
    struct lossy_row {
        std::uint8_t flat;   // not photo-like
        std::uint8_t photo;  // photo-like
    };
    // Indexed by png_level 0..4; a level not given takes the last row.
    constexpr lossy_row rows[] = {{8, 77}, {88, 77}, {9, 8}, {10, 9}, {12, 12}, {10, 9}};
    constexpr std::size_t not_given_row = 5;
    const std::size_t row = ctx->png_level <= highest_tested_level ? ctx->png_level : not_given_row;
    set_compressor_level(ctx->photo_like ? rows[row].photo : rows[row].flat, state, ctx);
    // Level 1 photographs run the literal-only hook but record a code of their own.
    if (ctx->png_level == 1 && ctx->photo_like) ctx->compressor_level = 6;
}

void set_filter_strategy(filter_code code, lodepng::LodePNGState& state, image_context* ctx) {
    state.encoder.filter_strategy = filter_strategy_of_code(code);
    ctx->chosen_filter_strategy = static_cast<std::uint8_t>(code);
}

void set_filter_strategy(std::uint8_t code, lodepng::LodePNGState& state, image_context* ctx) {
    set_filter_strategy(filter_code {code}, state, ctx);
}

void choose_filter_strategy(lodepng::LodePNGState& state, image_context* ctx) {
    constexpr filter_code palette_code = filter_code::entropy_passes;
    constexpr filter_code grey_code = filter_code::magnitude_runs;
    constexpr std::uint32_t level0_small_pixels = 467855;
    // Only images with many colours (and not absurdly many pixels) profit from the colour
    // strategies; the rest get the entropy passes.
    constexpr std::uint32_t many_colours_above = 1280;
    constexpr std::uint32_t colour_strategy_pixels = 67108863;
    constexpr filter_code forced_code = filter_code::cumulative_zlib_trial;

    filter_code code = palette_code;
    switch (ctx->target_colour_type) {
    case lodepng::color_grey:
    case lodepng::color_grey_alpha:
        code = grey_code;
        break;
    case lodepng::color_rgb:
    case lodepng::color_rgba:
        if (ctx->png_level == 0) {
            code = ctx->pixel_count <= level0_small_pixels ? filter_code::pair_trial_level0
                                                           : filter_code::pair_trial_level77;
        } else if (ctx->png_level == 1) {
            code = filter_code::integer_entropy;
        } else {
            code = filter_code::pair_trial_level4;
        }
        break;
    default:
        break;
    }
    const bool colourful = ctx->colour_count > many_colours_above && ctx->pixel_count <= colour_strategy_pixels;
    if (!ctx->grey && !colourful) code = palette_code;
    if (ctx->force_filter_strategy) code = forced_code;
    set_filter_strategy(code, state, ctx);
}
