// The switch text that the settings select for `core`, and the argument list of one engine
// process. The engine is started with a program and an argument vector, never through a shell,
// so a file name can never change what the command does.
#pragma once

#include <string>
#include <vector>

#include "frontend/front_settings.h"

namespace lumra {

// The settings panel's controls as the switch text reads them (list indexes, bar positions,
// check boxes), with the values of a first start.
struct switch_settings {
    int multitask = 0;      // resource use, 0 "use all available resources" .. 4 "background run"
    compression_method method = compression_method::lossy;
    int png_level = 0;      // 0..3
    int jpeg_level = 0;     // 0..3
    bool rotation = true;   // JPEG auto-rotation
    bool keep_rgb = false;  // keep all colours even if transparent
    bool image_resize = false;
    int resolution = 17;    // index into the size list, 0 "4096 pixels" .. 32 "64 pixels"
    int quality = default_quality_position;  // bar position 0..8 (the preview's own bar for a preview)
    bool meta = false;      // preserve all meta-data
    srgb_mode srgb = default_srgb;
};

// The switch settings of the panel's settings `s`.
[[nodiscard]] switch_settings switch_settings_of(const front_end_settings& s);

// Number of entries of the resize size list.
inline constexpr int resolution_count = 33;
// The longest side in pixels of size list entry `index`.
[[nodiscard]] int resolution_pixels(int index);
// The quality sent for bar position `position`.
[[nodiscard]] int quality_of_position(int position);

// The switch text: every switch followed by one blank, always beginning with "-notime ".
// `preview` sends the resize size and quality whatever the method (the lossy preview adds
// "-preview " itself).
[[nodiscard]] std::string build_switches(const switch_settings& settings, bool preview);

// The fixed switch texts of the preview check and of the picture of the unchanged image.
inline constexpr const char* preview_check_switches = "-preview-check ";
inline constexpr const char* preview_original_switches = "-preview-original ";
inline constexpr const char* preview_switch = "-preview ";

// The arguments of one engine process: the switches of `switches` (split at blanks), then the
// paths in order, each one argument; a path that begins with '-' gets "./" in front so that it
// cannot be read as a switch.
[[nodiscard]] std::vector<std::string> engine_arguments(const std::string& switches,
                                                        const std::vector<std::string>& paths);

}  // namespace lumra
