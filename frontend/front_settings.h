// The thirteen settings of the desktop program and their file: section "Options" of the
// profile file "lumra.ini" in the exchange folder. Integers are written in decimal and read as
// the number their text begins with; booleans are "true" and "false", read as true only for
// "true" in any case. Out-of-range values are corrected on loading.
#pragma once

#include <string>

namespace lumra {

// The entries of the method list, as the file stores them ("EnableLossyCompression").
enum class compression_method : int { lossy = 0, lossless = 1 };
// The entries of the colour-profile list, as the file stores them ("ImageTosRGB"): convert the
// image data to sRGB, keep the ICC profiles, remove them.
enum class srgb_mode : int { convert = 0, keep_profiles = 1, remove_profiles = 2 };

// The list index of an entry, which is also its stored value.
[[nodiscard]] constexpr int index_of(compression_method m) { return static_cast<int>(m); }
[[nodiscard]] constexpr int index_of(srgb_mode m) { return static_cast<int>(m); }

// A first start without a settings file begins with the quality bar at 4 ("-q=84") and the
// images converted to sRGB; "reset" puts the bar at 6 ("-q=92") and keeps the profiles.
inline constexpr int default_quality_position = 4;
inline constexpr int reset_quality_position = 6;
inline constexpr srgb_mode default_srgb = srgb_mode::convert;
inline constexpr srgb_mode reset_srgb = srgb_mode::keep_profiles;

struct front_end_settings {
    int png_level = 0;             // "PNGCompressionLevel", 0..3
    int jpeg_level = 0;            // "JPEGCompressionLevel", 0..3
    compression_method method = compression_method::lossy;  // "EnableLossyCompression"
    int quality = default_quality_position;  // "LossySetQuality", bar position 0..8
    srgb_mode srgb = default_srgb;           // "ImageTosRGB"
    bool rotation = true;          // "JPEGautorotation"
    bool image_resize = false;     // "ImageResize"
    int resolution = 17;           // "ResizeDefinition", 0..32
    bool meta = false;             // "KeepMeta"
    bool keep_rgb = false;         // "KeepColorsAlpha"
    int multitask = 0;             // "Multithreading", 0..4
    int auto_run = 0;              // "Autorun", 0..2
    int runs = 0;                  // "Runs", 0..32
};

// The section all keys live in, and the key of the run counter.
inline constexpr const char* settings_section = "Options";
inline constexpr const char* runs_key = "Runs";

// The values a missing file gives (the defaults above) and the values of "reset" (quality
// position 6 and "keep ICC color profiles"; `runs` is not a reset value and stays 0).
[[nodiscard]] front_end_settings default_settings();
[[nodiscard]] front_end_settings reset_settings();

// "lumra.ini" in the exchange folder, computed once per process; empty when there is no
// exchange folder.
[[nodiscard]] const std::string& settings_file_path();

// The four accessors of the file, in section `section`.
[[nodiscard]] int read_int_setting(const std::string& file, const char* section, const char* key, int fallback);
[[nodiscard]] bool read_bool_setting(const std::string& file, const char* section, const char* key, bool fallback);
bool write_int_setting(const std::string& file, const char* section, const char* key, int value);
bool write_bool_setting(const std::string& file, const char* section, const char* key, bool value);

// Reads every key, missing ones with their defaults, and corrects values out of range.
[[nodiscard]] front_end_settings load_settings(const std::string& file);

// The values the settings panel shows for `s`: its rules move what the method and the metadata
// box rule out. The lossless method converts no colours to sRGB (the list keeps the profiles)
// and resizes nothing; the lossy one keeps no colours under transparent pixels; kept metadata
// keeps the profiles and rotates nothing. The window loads its settings through them, so that
// no settings file, whatever keys it lacks or holds, gives a switch text the engine refuses (a
// lossless run that converts to sRGB fails every file).
[[nodiscard]] front_end_settings consistent_settings(front_end_settings s);
// Writes the thirteen keys in their order. False when a write failed.
bool save_settings(const std::string& file, const front_end_settings& settings);

}  // namespace lumra
