/*
 * Maps the thirteen settings to and from the profile file. default_settings and reset_settings
 * give the starting values. load_settings reads each key through read_int_setting or
 * read_bool_setting and clamps numbers with corrected. consistent_settings removes combinations
 * the method and metadata rule out, and save_settings writes every key back. Integers pass through
 * leading_int, so any text yields a number instead of failing.
 */
#include "frontend/front_settings.h"

#include <cctype>
#include <climits>

#include "frontend/profile_file.h"
#include "platform/platform.h"

namespace lumra {
namespace {

// The decimal number a text begins with: leading blanks and one sign allowed, reading stops at
// the first non-digit, no digits read as 0. Saturates instead of overflowing.
int leading_int(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    // Only one sign is taken: "--5" stops at the second sign and gives 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Caps at INT_MAX + 1 so that a minus sign can still reach INT_MIN. For example,
        // "-99999999999" stops at 2147483648 and becomes INT_MIN, while the same digits without a
        // sign are cut to INT_MAX below.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

// A value below 0 becomes `low`, one above `high` becomes `high_fix`.
int corrected(int value, int low, int high, int high_fix) {
    if (value < 0) return low;
    // For example, quality 9 with high 8 becomes 6, and -3 becomes 0.
    if (value > high) return high_fix;
    return value;
}

// The run counter saturates at the value that brings the donation prompt at the next run.
constexpr int runs_limit = 32;

}  // namespace

front_end_settings default_settings() { return front_end_settings {}; }

// Starts from the defaults, so every field other than quality and srgb, runs included, keeps its
// default value.
front_end_settings reset_settings() {
    front_end_settings s;
    s.quality = reset_quality_position;
    s.srgb = reset_srgb;
    return s;
}

const std::string& settings_file_path() {
    static const std::string path = platform::exchange_path("lumra.ini");
    return path;
}

int read_int_setting(const std::string& file, const char* section, const char* key, int fallback) {
    auto text = read_profile_string(file, section, key);
    // A key that exists but holds no digits reads as 0, not as `fallback`; only a missing key
    // gives `fallback`.
    return text ? leading_int(*text) : fallback;
}

bool read_bool_setting(const std::string& file, const char* section, const char* key, bool fallback) {
    auto text = read_profile_string(file, section, key);
    if (!text) return fallback;
    // A value that is present but is not the four letters of true, in any case, gives false rather
    // than the fallback. "TRUE" gives true, while "yes" or "1" gives false.
    if (text->size() != 4) return false;
    const char* word = "true";
    for (std::size_t i = 0; i < 4; ++i) {
        if (std::tolower(static_cast<unsigned char>((*text)[i])) != word[i]) return false;
    }
    return true;
}

bool write_int_setting(const std::string& file, const char* section, const char* key, int value) {
    return write_profile_string(file, section, key, std::to_string(value));
}

bool write_bool_setting(const std::string& file, const char* section, const char* key, bool value) {
    return write_profile_string(file, section, key, value ? "true" : "false");
}

front_end_settings load_settings(const std::string& file) {
    const front_end_settings d = default_settings();
    const char* o = settings_section;
    front_end_settings s;
    // A missing key reads as its default, which lies in range, so corrected changes only values
    // the file holds.
    s.png_level = corrected(read_int_setting(file, o, "PNGCompressionLevel", d.png_level), 0, 3, 0);
    s.jpeg_level = corrected(read_int_setting(file, o, "JPEGCompressionLevel", d.jpeg_level), 0, 3, 0);
    constexpr int lossy = index_of(compression_method::lossy);
    constexpr int lossless = index_of(compression_method::lossless);
    s.method = static_cast<compression_method>(
        corrected(read_int_setting(file, o, "EnableLossyCompression", index_of(d.method)), lossy, lossless, lossless));
    s.quality = corrected(read_int_setting(file, o, "LossySetQuality", d.quality), 0, 8, 6);
    constexpr int convert = index_of(srgb_mode::convert);
    s.srgb = static_cast<srgb_mode>(corrected(read_int_setting(file, o, "ImageTosRGB", index_of(d.srgb)), convert,
                                              index_of(srgb_mode::remove_profiles), convert));
    s.rotation = read_bool_setting(file, o, "JPEGautorotation", d.rotation);
    s.image_resize = read_bool_setting(file, o, "ImageResize", d.image_resize);
    s.resolution = corrected(read_int_setting(file, o, "ResizeDefinition", d.resolution), 0, 32, 17);
    s.meta = read_bool_setting(file, o, "KeepMeta", d.meta);
    s.keep_rgb = read_bool_setting(file, o, "KeepColorsAlpha", d.keep_rgb);
    s.multitask = corrected(read_int_setting(file, o, "Multithreading", d.multitask), 0, 4, 0);
    s.auto_run = corrected(read_int_setting(file, o, "Autorun", d.auto_run), 0, 2, 0);
    // Low, high and high_fix are all runs_limit, so a stored -1 or 40 loads as 32, and 0 to 32
    // stay as they are.
    s.runs = corrected(read_int_setting(file, o, runs_key, d.runs), runs_limit, runs_limit, runs_limit);
    return s;
}

front_end_settings consistent_settings(front_end_settings s) {
    if (s.method == compression_method::lossless) {
        // Only convert is moved; remove_profiles stays under the lossless method.
        if (s.srgb == srgb_mode::convert) s.srgb = srgb_mode::keep_profiles;
        s.image_resize = false;
    } else {
        s.keep_rgb = false;
    }
    // Runs after the method rules, so kept metadata overrides them: lossy with convert and meta
    // set ends as keep_profiles.
    if (s.meta) {
        s.srgb = srgb_mode::keep_profiles;
        s.rotation = false;
    }
    return s;
}

bool save_settings(const std::string& file, const front_end_settings& s) {
    const char* o = settings_section;
    bool ok = true;
    // `&=` keeps going after a failed write, so every key is still tried, and each call rewrites
    // the whole file.
    ok &= write_int_setting(file, o, "PNGCompressionLevel", s.png_level);
    ok &= write_int_setting(file, o, "JPEGCompressionLevel", s.jpeg_level);
    ok &= write_int_setting(file, o, "EnableLossyCompression", index_of(s.method));
    ok &= write_int_setting(file, o, "LossySetQuality", s.quality);
    ok &= write_int_setting(file, o, "ImageTosRGB", index_of(s.srgb));
    ok &= write_bool_setting(file, o, "JPEGautorotation", s.rotation);
    ok &= write_bool_setting(file, o, "ImageResize", s.image_resize);
    ok &= write_int_setting(file, o, "ResizeDefinition", s.resolution);
    ok &= write_bool_setting(file, o, "KeepMeta", s.meta);
    ok &= write_bool_setting(file, o, "KeepColorsAlpha", s.keep_rgb);
    ok &= write_int_setting(file, o, "Multithreading", s.multitask);
    ok &= write_int_setting(file, o, "Autorun", s.auto_run);
    ok &= write_int_setting(file, o, runs_key, s.runs);
    return ok;
}

}  // namespace lumra
