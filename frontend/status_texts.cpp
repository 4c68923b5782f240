/*
 * Builds the status, caption and size texts from byte counts and message codes. size_text picks
 * KB, MB or GB by the count's size and formats it through two_decimals. savings_text reuses that
 * for savings of 1 KiB or more. The processing, caption, completed and run-end texts each put
 * their own prefix before that savings text. No state is kept: each call builds a new string.
 */
#include "frontend/status_texts.h"

#include <charconv>
#include <cmath>

namespace lumra {
namespace {

// Binary thresholds: a count below 1024 * 1024 shows in KB, and one below 1024 * 1024 * 1024 shows
// in MB.
constexpr std::int64_t kib = 1024;
constexpr std::int64_t mib = 1024 * kib;
constexpr std::int64_t gib = 1024 * mib;

// Two decimals, rounded, with a point: std::to_chars ignores the C locale, which the GUI
// toolkit sets to the user's at start-up.
std::string two_decimals(double value, const char* unit) {
    char buffer[64];
    // Fixed format with precision 2 rounds: 1536 bytes / 1024 gives "1.50". If the text does not
    // fit the 64-byte buffer, the result falls back to "0.00".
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
    // Every negative count lands here. A count just below the threshold can round up: 1048575 /
    // 1024 is 1023.999, which shows as "1024.00 KB".
    if (bytes < mib) return format_size_kb(n);
    if (bytes < gib) return format_size_mb(n);
    return format_size_gb(n);
}

std::string savings_text(std::int64_t saved, savings_form form) {
    // Only a zero saving depends on the form. processing_text(0) gives "  processing - no
    // savings", while progress_caption(42, 0) gives " 42%  -  no savings".
    if (saved == 0) return form == savings_form::status ? " no savings" : "  no savings";
    // Below 1 KiB the exact count is shown, so 500 gives "  500 bytes saved". A negative saving
    // such as -2048 is also below kib and reads "  -2048 bytes saved".
    if (saved < kib) return "  " + std::to_string(saved) + " bytes saved";
    // From 1 KiB up the saving takes a unit: 1536 gives "  1.50 KB saved".
    return "  " + size_text(saved) + " saved";
}

std::string message_text(status_message message) {
    switch (message) {
        case status_message::ready: return std::string("  ") + version_text + " - ready ";
        case status_message::click_to_preview: return "  click on files to preview or optimize ";
        case status_message::paused: return "  paused ";
        case status_message::error: return "  error ";
        case status_message::options: return std::string("  ") + version_text + " - options ";
        case status_message::require_64bit: return "  error: require 64-bit system ";
        case status_message::engine_missing: return "  error: engine core not found ";
        case status_message::engine_not_executable: return "  error: engine core cannot be executed ";
        case status_message::enable_lossy: return "  enable lossy in settings to preview files ";
        case status_message::cannot_preview: return "  can not preview this file ";
        // A paused run keeps "settings" disabled: only "clear" leads back to it.
        case status_message::clear_to_preview: return "  previews need lossy: clear the list, then enable it in settings ";
        case status_message::donation: return "  if you want to support this work, consider making a donation ";
        // These codes have no fixed text because their text needs the run's totals; callers build
        // it with completed_text or run_end_text.
        case status_message::run_started:
        case status_message::completed:
        case status_message::incomplete: break;
    }
    // Also reached by integer values cast to status_message that match no enumerator, which
    // likewise give the empty text.
    return {};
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

std::string run_end_text(std::uint32_t failed_files, std::uint32_t refused_files, std::int64_t saved) {
    if (failed_files == 0 && refused_files == 0) return completed_text(saved);
    auto files = [](std::uint32_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); };
    // With failed_files 2 and refused_files 1 this reads "2 files failed, 1 refused"; the plural
    // is applied only to the failed count in that combined case.
    std::string counts = failed_files == 0    ? files(refused_files) + " refused"
                         : refused_files == 0 ? files(failed_files) + " failed"
                                              : files(failed_files) + " failed, " + std::to_string(refused_files) + " refused";
    return "  " + counts + " -" + savings_text(saved, savings_form::status);
}

std::string elapsed_text(double seconds, char decimal_point) {
    char buffer[64];
    // General format with 15 significant digits drops trailing zeros, so 2.5 gives "2.5" and 3.0
    // gives "3".
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::general, 15);
    std::string number = ec == std::errc() ? std::string(buffer, end) : std::string("0");
    // Only the point is swapped, so a caller can pass the user's locale separator, for example ','
    // turns "2.5" into "2,5".
    for (char& c : number) {
        if (c == '.') c = decimal_point;
    }
    return " in " + number + " sec";
}

std::string preview_status_text(preview_status status, std::int64_t size) {
    // A size of 0 leaves the size out, so the lossy text reads "  ~  - lossy ".
    std::string shown = size == 0 ? std::string() : size_text(size);
    if (status == preview_status::lossy) return "  ~ " + shown + " - lossy ";
    if (status == preview_status::original) return "  = " + shown + " - original ";
    return {};
}

}  // namespace lumra
