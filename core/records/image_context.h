// The per-file decision record. One lives on the dispatcher's stack for each file; every step
// of that file's PNG, APNG or JPEG pipeline reads and writes it through a pointer, and its
// `error` byte is the file's result. Plain copyable data: no pointers, no owned memory, so the
// parallel trials of the lossless optimiser can work on whole copies.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/records/default_flags.h"

// The four bytes the zopfli compressor callback reads through the codec state's custom
// context, in this order.
struct zopfli_param_bytes {
    std::uint8_t level;
    std::uint8_t threads;
    std::uint8_t iterations;
    std::uint8_t ignore_prior_stats;  // 1 exactly when the image has 14,999,105 pixels
};
static_assert(sizeof(zopfli_param_bytes) == 4);

// File results kept in `image_context::error` (a PNG codec failure leaves the low byte of
// its error number instead).
inline constexpr std::uint8_t result_ok = 0;
inline constexpr std::uint8_t result_failed = 1;
inline constexpr std::uint8_t result_refused_jpeg = 2;

// PNG modes kept in `image_context::mode`.
inline constexpr std::uint8_t mode_automatic = 0;
inline constexpr std::uint8_t mode_lossless = 1;
inline constexpr std::uint8_t mode_residual_quantisation = 2;
inline constexpr std::uint8_t mode_palette = 3;

struct image_context {
    bool apng_enabled;
    bool preview;
    bool preview_original;
    bool preview_check;
    bool preview_refused;  // the file cannot be previewed: exit code 22
    std::uint8_t image_threads;
    std::uint32_t input_size;   // size to beat
    std::uint32_t output_size;  // size of the last encoded result
    std::uint8_t error;         // the file's result
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t pixel_count;  // width * height of the pixel buffer at hand
    std::uint8_t channels;
    std::uint8_t target_colour_type;
    std::uint8_t png_level;
    std::uint8_t jpeg_level;
    std::uint8_t mode;
    std::uint8_t quality;
    bool quality_not_given;
    std::uint32_t truecolour_trial_size;
    std::uint32_t palette_trial_size;
    std::uint32_t best_trial_size;
    std::uint16_t max_palette_colours;
    bool palette_order_source;
    std::uint32_t palette_fingerprint_sum;
    std::uint16_t palette_fingerprint_count;
    std::int8_t palette_order_choice;  // -1 none
    bool palette_fingerprint_valid;
    float palette_order_weights[4];
    std::uint8_t compressor_level;
    zopfli_param_bytes zopfli_params;
    bool second_trial_smaller;
    bool force_filter_strategy;
    std::uint32_t extra_trial_pixel_limit;
    std::uint8_t chosen_filter_strategy;
    bool interlace_output;
    bool animated;
    std::uint8_t core_chunk_count;
    std::uint16_t frame_count;
    std::uint16_t blend_over_count;
    std::uint16_t plte_length;
    std::uint16_t trns_length;
    std::uint8_t dct_scale;
    std::uint8_t exif_orientation;
    // The colours are described otherwise than as plain sRGB: by a profile, in a PNG also by
    // code points, gamma or chromaticities.
    bool has_icc;
    // Under "-srgb": a viewer shows the samples otherwise than read as sRGB (in a JPEG CMYK
    // samples, or a profile that shows other colours; in a PNG, colours the conversion could not
    // take to sRGB), so the file is done only where they are converted.
    bool colours_not_srgb;
    bool grey;
    bool no_alpha;
    bool run_alpha_statistics;
    std::uint8_t alpha_mode;
    bool single_alpha_value;
    std::uint64_t alpha_pixels;
    std::uint64_t transparent_percent;
    bool near_opaque;
    bool colour_count_mode;
    std::uint32_t colour_limit;
    std::uint32_t colour_count;
    std::uint64_t edge_risk_pixels;
    std::uint64_t slight_change_percent;
    std::uint64_t differ_percent;
    std::uint64_t equal_percent;
    std::uint64_t background_percent;
    std::uint64_t black_translucent_pixels;
    std::uint8_t non_opaque_percent;
    bool few_colours;
    bool photo_like;
    bool to_grey;
    bool to_srgb;
    std::uint8_t background_rgb[3];
    std::uint16_t resize_target;
    bool rotate;
    std::uint8_t strip_level;
    bool keep_icc;
    // The input's RGB colour profile goes into the new file ("-nostrip"), whose pixels are grey:
    // the file keeps a colour type that can carry the profile (a palette, RGB or RGBA).
    bool colour_types_only;
    bool keep_exif;
    bool source_subsampled;
    bool rotation_prepass;
};

static_assert(std::is_trivially_copyable_v<image_context>);

inline constexpr std::uint32_t default_colour_limit = 8192;
inline constexpr std::uint32_t default_extra_trial_pixel_limit = 409600;
inline constexpr std::uint16_t default_max_palette_colours = 256;

// Sets every field to its starting value: copies of `flags` where the field mirrors an option,
// `size` as the size to beat and the first output size, fixed constants elsewhere, 0 for the rest.
image_context& image_context_init(image_context& ctx, const default_flags& flags, std::uint32_t size);
