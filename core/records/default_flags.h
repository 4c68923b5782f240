// The run's option record: filled from the command line by `main`, checked once, then copied
// into every file worker and never written again.
#pragma once

#include <cstdint>

struct default_flags {
    bool png_enabled;
    bool jpeg_enabled;
    bool apng_enabled;
    bool webp_enabled;       // WebP files are only measured, so this changes no outcome
    bool preview;
    bool preview_original;
    bool preview_check;
    bool verbose;
    std::uint8_t image_threads;  // threads one image may use
    std::uint8_t file_workers;   // set by validate_flags
    std::uint8_t process_level;  // 0..4
    bool keep_mtime;
    std::uint8_t png_level;   // 0..4, png_level_not_given when absent
    std::uint8_t jpeg_level;  // 0..4, jpeg_level_not_given when absent
    bool lossless;
    std::int16_t quality;  // 1..100
    bool quality_not_given;
    bool no_alpha;
    bool to_srgb;
    std::uint16_t resize_target;  // longest side, 0 = keep the size
    bool rotate;
    std::uint8_t strip_level;  // 0 keep all, 1 default, 2 strip
};

// An effort level that was not given counts as the highest effort wherever a step compares
// the level with a lower bound.
inline constexpr std::uint8_t level_not_given = 0xFF;
inline constexpr std::uint8_t png_level_not_given = level_not_given;
inline constexpr std::uint8_t jpeg_level_not_given = level_not_given;

// Metadata strip levels ("-nostrip", the default, "-strip").
inline constexpr std::uint8_t strip_none = 0;
inline constexpr std::uint8_t strip_default = 1;
inline constexpr std::uint8_t strip_all = 2;

inline constexpr std::int16_t default_quality = 90;
inline constexpr std::uint8_t default_process_level = 4;
inline constexpr unsigned min_thread_count = 2;
inline constexpr unsigned max_thread_count = 32;

// The hardware thread count clamped to 2..32 (an unknown count or a single thread gives 2).
[[nodiscard]] std::uint8_t clamp_thread_count(unsigned hardware_threads);

// Fills every field with its default; the thread count comes from `hardware_threads`.
void default_flags_init(default_flags& flags, unsigned hardware_threads);

// Sets the worker count and the per-image threads by the process level; non-zero when the
// record is invalid (lossless together with a given quality).
[[nodiscard]] std::uint8_t validate_flags(default_flags& flags);
