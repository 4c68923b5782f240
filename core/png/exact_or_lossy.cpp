#include "core/png/exact_or_lossy.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <limits>
#include <new>
#include <optional>

#include "core/parallel/parallel_sections.h"
#include "core/png/lossless/compressor_choice.h"
#include "core/png/png_modes.h"
#include "core/png/png_result.h"
#include "core/png/png_strip_fallback.h"
#include "lodepng/filter_stage.h"
#include "lodepng/unfilter.h"
#include "lodepng/lodepng.h"
#include "platform/platform.h"

namespace {

using byte_vector = std::vector<unsigned char>;

// The quick exact encodes: the colour type the analysis aims for (the encoder's own choice
// scans every pixel again, which costs as much as the rest of an encode on large photos) and a
// fast bdeflate level. They stand in for the optimiser only as a bound, so they have to be
// cheap beside the lossy encode, not small.
constexpr std::uint8_t quick_exact_level = 7;

// The size of the quick exact encode of `pixels` (`exact`'s width and height) with
// `filter_strategy`, which leaves the pixels as they are; nothing when it fails. Only its side of
// the margin against `size_to_beat` (or a size it cannot exceed) is read, so a stream past the
// margin stops there and counts as just past it, which decides the same.
std::optional<std::uint64_t> quick_exact_size(const byte_vector& pixels, const image_context& exact,
                                              unsigned filter_strategy, std::uint64_t size_to_beat) {
    image_context ctx = exact;
    lodepng::State state;
    set_compressor_level(quick_exact_level, state, &ctx);
    state.encoder.filter_strategy = filter_strategy;
    // Nothing to beat (no file on either side) bounds nothing.
    const std::uint64_t margin =
        size_to_beat == no_file ? 0 : size_to_beat * quick_exact_margin_num / quick_exact_margin_den;
    state.encoder.compress.size_limit = static_cast<std::size_t>(margin);
    // A palette has to be built from the pixels: there the encoder chooses.
    if (ctx.target_colour_type != lodepng::color_palette) {
        state.encoder.auto_convert = 0;
        state.info_png.color.colortype = ctx.target_colour_type;
        state.info_png.color.bitdepth = 8;
    }
    unsigned char* data = nullptr;
    std::size_t size = 0;
    const unsigned error = lodepng::encode_buffer(&data, &size, pixels.data(), ctx.width, ctx.height, state, {});
    std::free(data);
    if (error == lodepng::error_over_size_limit) return margin + 1;
    if (error != 0 || size == 0) return std::nullopt;
    return size;
}

// The quick exact encodes of `pixels`: the smallest-sum filter of each row first, which
// photographs and gradients need; then no filter, which keeps the long repeats of dithered,
// posterised and patterned images, however many colours they hold (a few rows of another
// picture put any of them past the counting limit). The second is made only where the first did
// not already come close to the size to beat.
struct quick_exact_sizes {
    std::optional<std::uint64_t> filtered;    // nothing: the encode failed
    bool unfiltered_made = false;
    std::optional<std::uint64_t> unfiltered;  // nothing: not made, or failed
};

// The first quick encode, against the size to beat or, beside the lossy encode, a size it
// cannot exceed (the input's).
quick_exact_sizes measure_quick_filtered(const byte_vector& pixels, const image_context& exact,
                                         std::uint64_t size_to_beat) {
    quick_exact_sizes sizes;
    sizes.filtered = quick_exact_size(pixels, exact, lodepng::strategy_minimum_sum, size_to_beat);
    return sizes;
}

// The second, where the first left the question open.
void measure_quick_unfiltered(quick_exact_sizes& sizes, const byte_vector& pixels, const image_context& exact,
                              std::uint64_t size_to_beat) {
    const bool decided = !sizes.filtered || exact_may_win(*sizes.filtered, size_to_beat);
    if (decided || sizes.unfiltered_made) return;
    sizes.unfiltered_made = true;
    sizes.unfiltered = quick_exact_size(pixels, exact, lodepng::filter_none, size_to_beat);
}

// Whether the optimiser may beat `size_to_beat`: where a quick exact encode comes close enough
// to it. A quick encode that fails proves nothing, and the optimiser runs.
bool optimiser_may_win(const quick_exact_sizes& sizes, std::uint64_t size_to_beat) {
    if (!sizes.filtered || exact_may_win(*sizes.filtered, size_to_beat)) return true;
    if (!sizes.unfiltered_made) return false;
    return !sizes.unfiltered || exact_may_win(*sizes.unfiltered, size_to_beat);
}

// Opaque images of more than a megapixel with more colours than a palette holds: there a run of
// the optimiser costs seconds (on a 36-megapixel image, twice the lossy encode), and it has no
// palette to build, no bit depth to lower and no transparent pixels to settle: what it finds
// beyond the quick exact encode (row filters, a stronger compressor) it finds about as well on a
// part of the image. Where a quick encode comes within the margin, the optimiser first runs on a
// sample, bands of rows spread over the image; the quick size scaled by the sample's ratio of
// the optimiser's file to its quick encode came at most 1.14 times the optimiser's file over 47
// such images of Debian packages (screenshots, photographs, theme art, wallpapers drawn at 2 and 8
// megapixels; 26 of more than a megapixel) and a 4-megapixel picture a third noise. The whole
// image goes to the optimiser where that estimate is no more than 1.25 times the size to beat.
constexpr std::uint32_t estimate_min_pixels = 1048576;
constexpr std::uint32_t palette_colours = 256;
constexpr unsigned estimate_bands = 8;
// A band's rows: a 128th of the image's, and at least 8, so that a band holds the repeats from
// row to row that the optimiser's filters and compressor find.
constexpr unsigned estimate_band_rows_min = 8;
constexpr unsigned estimate_band_share = 128;
constexpr std::uint64_t estimate_margin_num = 5;
constexpr std::uint64_t estimate_margin_den = 4;

bool estimate_applies(const image_context& exact) {
    return exact.pixel_count > estimate_min_pixels && exact.colour_count > palette_colours &&
           exact.target_colour_type == lodepng::color_rgb;
}

// The smaller of the quick exact encodes that were made and succeeded.
std::optional<std::uint64_t> smaller_quick(const quick_exact_sizes& sizes) {
    if (!sizes.filtered) return sizes.unfiltered;
    if (!sizes.unfiltered) return sizes.filtered;
    return std::min(*sizes.filtered, *sizes.unfiltered);
}

// Whether the sampled estimate leaves the optimiser a chance against `size_to_beat`; true where
// there is no estimate to make or an encode of the sample fails.
bool estimate_may_win(const byte_vector& pixels, const image_context& exact, const quick_exact_sizes& sizes,
                      std::uint64_t size_to_beat) {
    if (!estimate_applies(exact) || size_to_beat == no_file) return true;
    const std::optional<std::uint64_t> quick = smaller_quick(sizes);
    const unsigned band_rows = std::max(estimate_band_rows_min, exact.height / estimate_band_share);
    if (!quick || *quick == 0 || std::uint64_t{band_rows} * estimate_bands > exact.height) return true;
    const std::size_t row_bytes = std::size_t{exact.width} * 4;
    byte_vector sample;
    sample.reserve(row_bytes * band_rows * estimate_bands);
    for (unsigned band = 0; band < estimate_bands; ++band) {
        const std::size_t first_row = std::size_t{exact.height - band_rows} * band / (estimate_bands - 1);
        const auto from = pixels.begin() + static_cast<std::ptrdiff_t>(first_row * row_bytes);
        sample.insert(sample.end(), from, from + static_cast<std::ptrdiff_t>(band_rows * row_bytes));
    }
    image_context sampled = exact;
    sampled.height = band_rows * estimate_bands;
    sampled.pixel_count = exact.width * sampled.height;
    const std::optional<std::uint64_t> sample_quick =
        quick_exact_size(sample, sampled, lodepng::strategy_minimum_sum, no_file);
    if (!sample_quick || *sample_quick == 0) return true;
    // The sample's optimised file may be this large for the estimate to stay within the margin;
    // past it the optimiser's run on the sample stops.
    using wide = unsigned __int128;
    const wide bound =
        wide{size_to_beat} * estimate_margin_num * *sample_quick / (wide{*quick} * estimate_margin_den);
    if (bound >= no_file - 1) return true;
    byte_vector optimised;
    if (optimize_png_lossless_to_beat(optimised, sample.data(), &sampled, static_cast<std::uint64_t>(bound) + 1) !=
        result_ok) {
        return true;
    }
    return !optimised.empty() && optimised.size() <= bound;
}

// The statistics the optimiser's route reads that the automatic mode settles apart from
// lossless mode: the colour count (only the colours that show), what follows from it, and the
// share of differing neighbours, which the mode choice adjusts for transparency.
bool same_optimiser_run(const image_context& a, const image_context& b) {
    return a.colour_count == b.colour_count && a.target_colour_type == b.target_colour_type &&
           a.few_colours == b.few_colours && a.photo_like == b.photo_like && a.differ_percent == b.differ_percent;
}

// The automatic mode's own encode: a lossy mode, or, where it chose lossless mode on its own
// statistics, the optimiser run with them. That run keeps every pixel as "-l" does, but its
// route through the trials differs and may well end smaller.
std::uint8_t encode_road(byte_vector& output, byte_vector& pixels, image_context* ctx) {
    if (ctx->mode == mode_residual_quantisation) return encode_png_reduced(output, pixels.data(), ctx);
    if (ctx->mode == mode_palette) return encode_png_quantized(output, pixels.data(), ctx);
    return optimize_png_lossless(output, pixels.data(), ctx);
}

// Images above this many pixels make their first quick exact encode on a thread of their own
// while the lossy encode runs: on a large photograph it takes a second or so that the file's
// road would otherwise wait for (these images also take the machine's threads for their final
// compression, and are few in a folder run). Smaller ones make it after the lossy encode, and so
// do images of the automatic mode's own optimiser run, which has parallel sections of its own.
constexpr std::uint32_t quick_beside_lossy_pixels = 1048576;

// The road's encode into `output` (its pixels in `pixels`) and the first quick exact encode of
// `exact_pixels`, side by side where a lossy mode's image is large and the machine has a second
// thread. Returns the road's result; an exception of either is raised again here, once both
// ended.
std::uint8_t encode_road_beside_quick(byte_vector& output, byte_vector& pixels, const byte_vector& exact_pixels,
                                      std::uint64_t input_size, image_context* ctx, const image_context& exact,
                                      std::optional<quick_exact_sizes>& quick) {
    const bool lossy_mode = ctx->mode == mode_residual_quantisation || ctx->mode == mode_palette;
    const bool beside =
        lossy_mode && ctx->pixel_count > quick_beside_lossy_pixels && platform::hardware_threads() > 1;
    if (!beside) return encode_road(output, pixels, ctx);
    std::uint8_t error = result_ok;
    std::exception_ptr lossy_failure;
    std::exception_ptr quick_failure;
    run_sections(
        true,
        [&] {
            try {
                error = encode_road(output, pixels, ctx);
            } catch (...) {
                lossy_failure = std::current_exception();
            }
        },
        [&] {
            try {
                // Before the road's file is known only the input bounds what is worth making; a
                // resized image may end larger than its input, so nothing bounds its encode.
                quick = measure_quick_filtered(exact_pixels, exact, ctx->resize_target == 0 ? input_size : 0);
            } catch (...) {
                quick_failure = std::current_exception();
            }
        });
    if (lossy_failure) std::rethrow_exception(lossy_failure);
    if (quick_failure) std::rethrow_exception(quick_failure);
    return error;
}

// The size of a file to be written; `no_file` where there is none.
std::uint64_t file_size_or_none(const byte_vector& file) { return file.empty() ? no_file : file.size(); }

}  // namespace

std::uint8_t encode_exact_or_lossy(byte_vector& output, byte_vector& pixels, std::span<const unsigned char> input,
                                   const lodepng::color_mode& input_mode, image_context* ctx,
                                   const image_context& exact) {
    const bool lossy_mode = ctx->mode == mode_residual_quantisation || ctx->mode == mode_palette;
    if (!lossy_mode && same_optimiser_run(*ctx, exact)) {
        *ctx = exact;
        return optimize_png_lossless(output, pixels.data(), ctx);
    }
    // The road's encode changes the pixels in place; the exact encode needs them as they were.
    byte_vector exact_pixels(pixels);
    std::optional<quick_exact_sizes> quick;
    if (const std::uint8_t error =
            encode_road_beside_quick(output, pixels, exact_pixels, input.size(), ctx, exact, quick);
        error != result_ok) {
        // A lossy mode's failure fails the file as it always did; where the automatic mode's own
        // optimiser run fails, the exact one still may not.
        if (lossy_mode) return error;
        output.clear();
    }
    // Nothing but the picture needs the road's pixels, and only a preview shows it.
    if (!ctx->preview) byte_vector().swap(pixels);

    // Sizes are the files as written, with the chunks each carries. Where the run writes
    // nothing the input stays, or under "-strip" its own image data without the metadata: exact
    // as well, and often packed tighter than the optimiser packs it. A resized image has no such
    // file (it fails where nothing is written).
    const std::uint64_t road_size = file_size_or_none(final_png_file(input, input_mode, output, *ctx));
    const std::optional<std::size_t> stripped =
        ctx->resize_target == 0 ? strip_fallback_size(input, *ctx) : std::nullopt;
    std::uint64_t left_size = no_file;
    if (ctx->resize_target == 0) left_size = stripped ? *stripped : input.size();
    const std::uint64_t to_beat = std::min(road_size, left_size);

    // The quick exact encodes a small image makes now that the size to beat is known.
    if (!quick) quick = measure_quick_filtered(exact_pixels, exact, to_beat);
    measure_quick_unfiltered(*quick, exact_pixels, exact, to_beat);

    image_context lossless = exact;
    byte_vector exact_output;
    std::uint64_t exact_size = left_size;
    // An optimiser's result that cannot be had leaves the other results to choose from.
    // The optimiser's file counts only where, as written, it comes below what the run leaves and
    // no larger than the road's file; the chunks it carries only add to its stream, so past that
    // size its run may stop.
    const std::uint64_t optimiser_to_beat = std::min(size_exact_must_beat(road_size), exact_size);
    if (optimiser_may_win(*quick, to_beat) && estimate_may_win(exact_pixels, exact, *quick, to_beat) &&
        optimize_png_lossless_to_beat(exact_output, exact_pixels.data(), &lossless,
                                      optimiser_to_beat == no_file ? 0 : optimiser_to_beat) == result_ok) {
        const std::uint64_t optimised_size =
            file_size_or_none(final_png_file(input, input_mode, exact_output, lossless));
        if (optimised_size < exact_size) {
            exact_size = optimised_size;
        } else {
            exact_output.clear();
        }
    }
    if (road_size != no_file && lossy_result_kept(road_size, exact_size)) return ctx->error;

    // The exact result: the optimiser's file, or, where what the run leaves is no larger, none.
    pixels.swap(exact_pixels);
    if (!exact_output.empty()) {
        output.swap(exact_output);
        *ctx = lossless;
    } else {
        output.clear();
        *ctx = exact;
        ctx->error = result_ok;
    }
    return ctx->error;
}
