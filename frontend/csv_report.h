// The report of a finished list: a comma-separated text, one line per file and a line of
// totals, stored as UTF-16 little-endian code units without byte-order mark and with bare line
// feeds. A field holding a comma, a double quote or a line break is quoted as RFC 4180 says
// (enclosed in double quotes, its double quotes doubled), so every line keeps its five fields
// whatever the file names; other fields are written as they stand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumra {

// One listed file as the grid holds it: the path (the file system's bytes; bytes that are not
// UTF-8 show as U+FFFD in the report), the two size texts, and the sizes before and after as
// their decimal texts.
struct report_row {
    std::string path;
    std::string size_before_text;
    std::string size_after_text;
    std::string bytes_before;
    std::string bytes_after;
};

// The report's lines as UTF-8 text. A file whose size before was 0 (it was gone when its turn
// came), and a total of no bytes, report 0 %; a file that grew reports its growth as a negative
// saving and a negative percentage.
[[nodiscard]] std::string report_text(const std::vector<report_row>& rows, std::uint64_t total_original_bytes,
                                      std::uint64_t total_optimized_bytes);

// One field as the report writes it: quoted only when it must be.
[[nodiscard]] std::string csv_field(const std::string& text);

// The text as UTF-16LE bytes, no byte-order mark.
[[nodiscard]] std::string utf16le_bytes(const std::string& utf8);

// Replaces `path` with the report's bytes. False when the file cannot be written.
bool write_report(const std::string& path, const std::vector<report_row>& rows, std::uint64_t total_original_bytes,
                  std::uint64_t total_optimized_bytes);

}  // namespace lumra
