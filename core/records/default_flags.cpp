/*
 * Gives the option record its defaults, then derives the file worker count and the per-image
 * thread count from the process level.
 */
#include "core/records/default_flags.h"

#include <algorithm>

// A count of 0 or 1 gives 2; 64 gives 32.
std::uint8_t clamp_thread_count(unsigned hardware_threads) {
    return static_cast<std::uint8_t>(std::clamp(hardware_threads, min_thread_count, max_thread_count));
}

void default_flags_init(default_flags& flags, unsigned hardware_threads) {
    // Resets the record first, so any field not set below is zero or false.
    flags = default_flags {};
    flags.png_enabled = true;
    flags.jpeg_enabled = true;
    flags.apng_enabled = true;
    flags.webp_enabled = true;
    flags.preview = false;
    flags.preview_original = false;
    flags.preview_check = false;
    flags.verbose = true;
    flags.image_threads = clamp_thread_count(hardware_threads);
    flags.file_workers = 0;
    flags.process_level = default_process_level;
    flags.keep_mtime = false;
    flags.png_level = png_level_not_given;
    flags.jpeg_level = jpeg_level_not_given;
    flags.lossless = false;
    flags.quality = default_quality;
    flags.quality_not_given = true;
    flags.no_alpha = false;
    flags.to_srgb = false;
    flags.resize_target = 0;
    flags.rotate = false;
    flags.strip_level = 1;
}

std::uint8_t validate_flags(default_flags& flags) {
    // At the highest levels the worker count follows the image thread count, capped at 32; 8
    // threads at level 4 give 8 workers.
    flags.file_workers = static_cast<std::uint8_t>(std::min<unsigned>(flags.image_threads, max_thread_count));
    switch (flags.process_level) {
        case 3:
            flags.file_workers = 2;
            break;
        case 2:
            flags.file_workers = 1;
            break;
        // Levels 0 and 1 run strictly one file at a time, on one thread.
        case 0:
        case 1:
            flags.file_workers = 1;
            flags.image_threads = 1;
            break;
        default:
            break;
    }
    // Returns 1 only for lossless combined with a given quality; the record's fields stay as set
    // above.
    return (flags.lossless && !flags.quality_not_given) ? 1 : 0;
}
