/*
 * Resets one file's decision record and seeds it from the run's options and the file's size. It
 * returns the same record.
 */
#include "core/records/image_context.h"

image_context& image_context_init(image_context& ctx, const default_flags& flags, std::uint32_t size) {
    // Value-initialises every field first, so each field not set below starts at zero or false.
    ctx = image_context {};

    ctx.apng_enabled = flags.apng_enabled;
    ctx.preview = flags.preview;
    ctx.preview_original = flags.preview_original;
    ctx.preview_check = flags.preview_check;
    ctx.image_threads = flags.image_threads;
    ctx.input_size = size;
    // The output size starts at the input size, so that until an encode finishes the file counts
    // as unchanged.
    ctx.output_size = size;
    ctx.target_colour_type = 6;
    ctx.png_level = flags.png_level;
    ctx.jpeg_level = flags.jpeg_level;
    // Without the lossless option a file starts in the automatic mode.
    ctx.mode = flags.lossless ? mode_lossless : mode_automatic;
    // Quality lies in 1 to 100, so the low byte keeps its value; 90 stays 90.
    ctx.quality = static_cast<std::uint8_t>(flags.quality & 0xFF);  // the context keeps the low byte
    ctx.quality_not_given = flags.quality_not_given;
    ctx.max_palette_colours = default_max_palette_colours;
    ctx.palette_order_source = true;
    ctx.palette_order_choice = -1;
    ctx.extra_trial_pixel_limit = default_extra_trial_pixel_limit;
    ctx.dct_scale = 1;
    ctx.exif_orientation = 1;
    ctx.grey = true;
    ctx.no_alpha = flags.no_alpha;
    ctx.run_alpha_statistics = true;
    ctx.alpha_mode = 1;
    ctx.single_alpha_value = true;
    ctx.near_opaque = true;
    ctx.colour_limit = default_colour_limit;
    ctx.to_srgb = flags.to_srgb;
    ctx.resize_target = flags.resize_target;
    ctx.rotate = flags.rotate;
    ctx.strip_level = flags.strip_level;
    ctx.keep_icc = true;
    ctx.keep_exif = true;
    return ctx;
}
