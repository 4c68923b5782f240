#include "frontend/engine_switches.h"

#include <array>

namespace lumra {
namespace {

// The qualities of the nine bar positions, from "almost nothing" to "visually lossless".
constexpr std::array<int, 9> position_quality = {1, 30, 70, 80, 84, 88, 92, 96, 100};

// The size list runs from 4096 down in steps of 128 and ends with 64 instead of 0.
constexpr int largest_side = 4096;
constexpr int side_step = 128;
constexpr int smallest_side = 64;

// Resource-use entries that send their index as the engine's process level; entry 0 sends
// nothing and leaves the engine's default.
constexpr int highest_process_entry = 4;

}  // namespace

switch_settings switch_settings_of(const front_end_settings& s) {
    switch_settings w;
    w.multitask = s.multitask;
    w.method = s.method;
    w.png_level = s.png_level;
    w.jpeg_level = s.jpeg_level;
    w.rotation = s.rotation;
    w.keep_rgb = s.keep_rgb;
    w.image_resize = s.image_resize;
    w.resolution = s.resolution;
    w.quality = s.quality;
    w.meta = s.meta;
    w.srgb = s.srgb;
    return w;
}

int resolution_pixels(int index) {
    if (index >= resolution_count - 1) return smallest_side;
    if (index < 0) index = 0;
    return largest_side - side_step * index;
}

int quality_of_position(int position) {
    if (position < 0) position = 0;
    if (position >= static_cast<int>(position_quality.size())) position = static_cast<int>(position_quality.size()) - 1;
    return position_quality[static_cast<std::size_t>(position)];
}

std::string build_switches(const switch_settings& s, bool preview) {
    std::string text = "-notime ";
    if (s.multitask >= 1 && s.multitask <= highest_process_entry) {
        text += "-process=" + std::to_string(s.multitask) + " ";
    }
    if (s.method == compression_method::lossless) text += "-l ";
    if (s.png_level >= 0 && s.png_level <= 3) text += "-png-s" + std::to_string(s.png_level + 1) + " ";
    if (s.jpeg_level >= 0 && s.jpeg_level <= 3) text += "-jpg-s" + std::to_string(s.jpeg_level) + " ";
    if (s.rotation) text += "-rotate ";
    if (s.keep_rgb) text += "-noalpha ";
    bool lossy_values = s.method == compression_method::lossy || preview;
    if (lossy_values && s.image_resize) text += "-resize=" + std::to_string(resolution_pixels(s.resolution)) + " ";
    if (lossy_values) text += "-q=" + std::to_string(quality_of_position(s.quality)) + " ";
    if (s.meta) {
        text += "-nostrip ";
    } else if (s.srgb == srgb_mode::convert) {
        text += "-srgb ";
    } else if (s.srgb == srgb_mode::remove_profiles) {
        text += "-strip ";
    }
    return text;
}

std::vector<std::string> engine_arguments(const std::string& switches, const std::vector<std::string>& paths) {
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < switches.size()) {
        std::size_t blank = switches.find(' ', start);
        if (blank == std::string::npos) blank = switches.size();
        if (blank > start) args.push_back(switches.substr(start, blank - start));
        start = blank + 1;
    }
    for (const std::string& path : paths) {
        // The engine takes every argument that begins with '-' for a switch; such a (relative)
        // path is named through its folder instead, which is the same file.
        args.push_back(!path.empty() && path[0] == '-' ? "./" + path : path);
    }
    return args;
}

}  // namespace lumra
