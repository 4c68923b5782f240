// Every text the desktop program reports with: the status messages by code, the savings text
// shared by the running status, the window caption and the completion message, and the size
// texts of the file list, the report and the preview. Plain functions without widgets; the
// numbers always use a point as decimal separator, whatever the user's locale.
#pragma once

#include <cstdint>
#include <string>

namespace lumra {

// The version shown in the ready and options messages.
inline constexpr const char* version_text = "v0.67";
// The application's title on the task bar (an older version number than `version_text`).
inline constexpr const char* application_title = "lumra v0.64";

// "%.2lf KB" of n / 1024, "%.2lf MB" of n / 1048576, "%.2lf GB" of n / 1073741824.
[[nodiscard]] std::string format_size_kb(double bytes);
[[nodiscard]] std::string format_size_mb(double bytes);
[[nodiscard]] std::string format_size_gb(double bytes);

// The size text of a byte count: KB below 1 MiB (negative counts included), MB below 1 GiB,
// GB above.
[[nodiscard]] std::string size_text(std::int64_t bytes);

// The savings text of a total saving S. The two forms differ only for 0: the status form reads
// " no savings", the caption form "  no savings".
enum class savings_form { status, caption };
[[nodiscard]] std::string savings_text(std::int64_t saved, savings_form form);

// The main window's status messages. The numbers are the codes the messages have always had;
// a value without a text of its own gives the empty text.
enum class status_message : int {
    ready = 1,                 // "  v0.67 - ready "
    click_to_preview = 2,      // a file added with the lossy method; the preview closed
    run_started = 3,           // empty
    completed = 6,             // "  completed -" and the savings (the window appends the time)
    error = 7,                 // a locked window; a file to preview that has gone
    options = 8,               // the settings panel opened
    require_64bit = 10,
    enable_lossy = 13,         // a preview refused for the lossless method
    cannot_preview = 14,       // the engine's preview check answered 22
    clear_to_preview = 15,     // the same refusal while the settings cannot be opened
    incomplete = 16,           // a run with files that failed or were refused (with their counts)
    engine_missing = 17,       // a locked window: no engine where it belongs
    engine_not_executable = 18,  // a locked window: the engine's file cannot be executed
    paused = 66,
    donation = 77,
};

// The status text of a message; messages that need the totals (`completed`, `incomplete`) take
// them from `completed_text` and `run_end_text` instead and give the empty text here.
[[nodiscard]] std::string message_text(status_message message);

// The running status "  processing -..." and the running caption " N%  -...".
[[nodiscard]] std::string processing_text(std::int64_t saved);
[[nodiscard]] std::string progress_caption(unsigned percent, std::int64_t saved);
// Message 6, "  completed -" followed by the status form of the savings.
[[nodiscard]] std::string completed_text(std::int64_t saved);
// The end of a run, by how many of its files failed and how many the engine refused: message 6
// when none did, else "  N files failed -", "  N files refused -" or "  N files failed, M
// refused -" ("1 file" for one), followed by the status form of the savings of the rows run.
[[nodiscard]] std::string run_end_text(std::uint32_t failed_files, std::uint32_t refused_files, std::int64_t saved);

// The optimized column of a row whose file failed, and of one the engine refused (read-only,
// too small, not an image inside): either keeps its size, and must not look like a file that
// could not shrink.
inline constexpr const char* failed_cell = "failed";
inline constexpr const char* refused_cell = "refused";

// " in <seconds> sec", the seconds in the general format (at most 15 significant digits, no
// trailing zeros) with `decimal_point` as separator.
[[nodiscard]] std::string elapsed_text(double seconds, char decimal_point);

// The preview window's status messages, by their old codes.
enum class preview_status : int { lossy = 1, original = 2, cleared = 3 };

// The preview window's status: "  ~ <size> - lossy ", "  = <size> - original ", the size left
// out when it is 0; `cleared` (and any other value) gives the empty text.
[[nodiscard]] std::string preview_status_text(preview_status status, std::int64_t size);

}  // namespace lumra
