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

// The status text of a message code; codes without a text give the empty text.
[[nodiscard]] std::string message_text(int code);

// The running status "  processing -..." and the running caption " N%  -...".
[[nodiscard]] std::string processing_text(std::int64_t saved);
[[nodiscard]] std::string progress_caption(unsigned percent, std::int64_t saved);
// Message 6, "  completed -" followed by the status form of the savings.
[[nodiscard]] std::string completed_text(std::int64_t saved);

// " in <seconds> sec", the seconds in the general format (at most 15 significant digits, no
// trailing zeros) with `decimal_point` as separator.
[[nodiscard]] std::string elapsed_text(double seconds, char decimal_point);

// The preview window's status: code 1 "  ~ <size> - lossy ", code 2 "  = <size> - original ",
// the size left out when it is 0; any other code gives the empty text.
[[nodiscard]] std::string preview_status_text(int code, std::int64_t size);

}  // namespace lumra
