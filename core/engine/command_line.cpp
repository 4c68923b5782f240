/*
 * Reads the arguments into `default_flags` and a `command_line` record. Each argument becomes an
 * input path, a help request or one switch, which apply_switch maps onto a flag. Numeric switches
 * are read the atoi way by read_switch_number and then checked against that switch's inclusive
 * range. Reading stops at help or at an unknown switch, while a bad numeric value only sets
 * value_out_of_range and reading goes on.
 */
#include "core/engine/command_line.h"

#include <cstring>
#include <limits>
#include <string_view>

bool read_switch_number(const char* text, std::int64_t& value) {
    const char* p = text;
    // atoi's white space: space, tab, newline, vertical tab, form feed, carriage return.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    std::int64_t magnitude = 0;
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        // Checked after every digit, so the magnitude is at most 2147483648 before the next step
        // and 2147483648 * 10 + 9 still fits in 64 bits. Accepting limit + 1 lets "-2147483648"
        // read as INT32_MIN; on false, `value` is left unwritten.
        if (magnitude > limit + 1) return false;
    }
    value = negative ? -magnitude : magnitude;
    // The positive case of 2147483648 fails here. No digits at all gives 0 and true.
    return value >= std::numeric_limits<std::int32_t>::min() && value <= limit;
}

namespace {

// A switch's text up to and including '=', and the inclusive range its number must lie in.
struct numeric_switch {
    std::string_view prefix;
    std::int64_t low;
    std::int64_t high;
};

constexpr numeric_switch quality_switch {"-q=", 1, 100};
constexpr numeric_switch resize_switch {"-resize=", 24, 4096};
constexpr numeric_switch process_switch {"-process=", 0, 4};

// Reads the number behind `sw` from `arg`; false when it is outside the switch's range.
bool read_ranged(std::string_view arg, const numeric_switch& sw, std::int64_t& value) {
    // Copied into a std::string because a string_view substring is not NUL-terminated, and
    // read_switch_number walks to the first non-digit.
    std::string text(arg.substr(sw.prefix.size()));
    // `value` may be written even when out of range; callers use it only on true.
    return read_switch_number(text.c_str(), value) && value >= sw.low && value <= sw.high;
}

// Applies one switch; false when the switch is not known.
bool apply_switch(std::string_view arg, default_flags& flags, command_line& line) {
    std::int64_t value = 0;
    if (arg == "-preview") {
        flags.preview = true;
    } else if (arg == "-preview-original") {
        flags.preview_original = true;
    } else if (arg == "-preview-check") {
        flags.preview_check = true;
    } else if (arg.size() == 7 && arg.substr(0, 6) == "-png-s" && arg[6] >= '0' && arg[6] <= '4') {
        flags.png_level = static_cast<std::uint8_t>(arg[6] - '0');
    } else if (arg.size() == 7 && arg.substr(0, 6) == "-jpg-s" && arg[6] >= '0' && arg[6] <= '4') {
        flags.jpeg_level = static_cast<std::uint8_t>(arg[6] - '0');
    } else if (arg == "-lossless" || arg == "-l") {
        flags.lossless = true;
    } else if (arg.starts_with(quality_switch.prefix)) {
        // Tested before "-quiet" and "-q": "-q" alone is the quiet switch.
        flags.quality_not_given = false;
        // "-q=0" or "-q=abc" (read as 0) leaves quality as it was but marks the line;
        // quality_not_given is cleared either way.
        if (read_ranged(arg, quality_switch, value)) {
            flags.quality = static_cast<std::int16_t>(value);
        } else {
            line.value_out_of_range = true;
        }
    } else if (arg.starts_with(resize_switch.prefix)) {
        if (read_ranged(arg, resize_switch, value)) {
            flags.resize_target = static_cast<std::uint16_t>(value);
        } else {
            line.value_out_of_range = true;
        }
    } else if (arg == "-srgb") {
        flags.to_srgb = true;
    } else if (arg == "-rotate") {
        flags.rotate = true;
    } else if (arg == "-strip") {
        // "-strip" and "-nostrip" set the same field, so the later one on the line wins.
        flags.strip_level = 2;
    } else if (arg.starts_with(process_switch.prefix)) {
        if (read_ranged(arg, process_switch, value)) {
            flags.process_level = static_cast<std::uint8_t>(value);
        } else {
            line.value_out_of_range = true;
        }
    } else if (arg == "-nostrip") {
        flags.strip_level = 0;
    } else if (arg == "-noalpha") {
        flags.no_alpha = true;
    } else if (arg == "-notime") {
        flags.keep_mtime = true;
    } else if (arg == "-no-png") {
        flags.png_enabled = false;
    } else if (arg == "-no-jpeg") {
        flags.jpeg_enabled = false;
    } else if (arg == "-no-apng") {
        flags.apng_enabled = false;
    } else if (arg == "-no-webp") {
        flags.webp_enabled = false;
    } else if (arg == "-quiet" || arg == "-q") {
        flags.verbose = false;
    } else {
        return false;
    }
    return true;
}

}  // namespace

command_line parse_command_line(int argc, const char* const* argv, default_flags& flags) {
    command_line line;
    bool switches_ended = false;
    // Index 0, the program name, is skipped.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg(argv[i]);
        // "--" ends the switches, so that a file whose name begins with '-' (say one named
        // "-resize=24.png" that a shell pattern put on the line) is taken as a path.
        if (!switches_ended && arg == end_of_switches) {
            // Only the first "--" is swallowed; any later "--" is taken as a path.
            switches_ended = true;
            continue;
        }
        // An empty argument is a path. A lone "-" is not, and falls through to apply_switch, which
        // rejects it.
        if (switches_ended || arg.empty() || arg[0] != '-') {
            ++line.file_argument_count;
            line.input_paths.emplace_back(arg);
            continue;
        }
        if (arg == "-help" || arg == "-h") {
            line.outcome = parse_outcome::help;
            return line;
        }
        if (!apply_switch(arg, flags, line)) {
            line.outcome = parse_outcome::unknown_switch;
            return line;
        }
    }
    return line;
}
