#include "frontend/status_texts.h"

#include <charconv>
#include <cmath>

namespace lumra {
namespace {

constexpr std::int64_t kib = 1024;
constexpr std::int64_t mib = 1024 * kib;
constexpr std::int64_t gib = 1024 * mib;

// Two decimals, rounded, with a point: std::to_chars ignores the C locale, which the GUI
// toolkit sets to the user's at start-up.
std::string two_decimals(double value, const char* unit) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    std::string text = ec == std::errc() ? std::string(buffer, end) : std::string("0.00");
    return text + " " + unit;
}

}  // namespace

std::string format_size_kb(double bytes) { return two_decimals(bytes / 1024.0, "KB"); }
std::string format_size_mb(double bytes) { return two_decimals(bytes / 1048576.0, "MB"); }
std::string format_size_gb(double bytes) { return two_decimals(bytes / 1073741824.0, "GB"); }

std::string size_text(std::int64_t bytes) {
    auto n = static_cast<double>(bytes);
    if (bytes < mib) return format_size_kb(n);
    if (bytes < gib) return format_size_mb(n);
    return format_size_gb(n);
}

std::string savings_text(std::int64_t saved, savings_form form) {
    if (saved == 0) return form == savings_form::status ? " no savings" : "  no savings";
    if (saved < kib) return "  " + std::to_string(saved) + " bytes saved";
    return "  " + size_text(saved) + " saved";
}

std::string message_text(int code) {
    switch (code) {
        case 1: return std::string("  ") + version_text + " - ready ";
        case 2: return "  click on files to preview or optimize ";
        case 66: return "  paused ";
        case 7: return "  error ";
        case 8: return std::string("  ") + version_text + " - options ";
        case 10: return "  error: require 64-bit system ";
        case 13: return "  enable lossy in settings to preview files ";
        case 14: return "  can not preview this file ";
        case 77: return "  if you want to support this work, consider making a donation ";
        default: return {};  // 3 and every code without a text of its own; 6 needs the totals
    }
}

std::string processing_text(std::int64_t saved) {
    return "  processing -" + savings_text(saved, savings_form::status);
}

std::string progress_caption(unsigned percent, std::int64_t saved) {
    return " " + std::to_string(percent) + "%  -" + savings_text(saved, savings_form::caption);
}

std::string completed_text(std::int64_t saved) {
    return "  completed -" + savings_text(saved, savings_form::status);
}

std::string elapsed_text(double seconds, char decimal_point) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::general, 15);
    std::string number = ec == std::errc() ? std::string(buffer, end) : std::string("0");
    for (char& c : number) {
        if (c == '.') c = decimal_point;
    }
    return " in " + number + " sec";
}

std::string preview_status_text(int code, std::int64_t size) {
    std::string shown = size == 0 ? std::string() : size_text(size);
    if (code == 1) return "  ~ " + shown + " - lossy ";
    if (code == 2) return "  = " + shown + " - original ";
    return {};
}

}  // namespace lumra
