/*
 * Builds the report text from grid rows and totals, then writes it as UTF-16LE. report_text reads
 * each row's decimal size texts through cell_size, formats the byte difference with size_text and
 * the truncated saving with percent_saved, and quotes text fields through csv_field. write_report
 * converts the finished text with utf16le_bytes and hands it to platform::replace_file in one
 * piece.
 */
#include "frontend/csv_report.h"

#include <QString>

#include "frontend/status_texts.h"
#include "platform/platform.h"

namespace lumra {
namespace {

// The size a cell's decimal text holds, read as an unsigned 32-bit number.
std::uint32_t cell_size(const std::string& text) {
    // Digits are read up to the first non-digit, so "12ab" gives 12 and an empty text gives 0. The
    // 64-bit accumulator lets the clamp below catch a value past UINT32_MAX before it would be
    // truncated.
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX) return UINT32_MAX;
    }
    return static_cast<std::uint32_t>(value);
}

// 100 - (after × 100 / before), truncated, in 64 bits so that no 32-bit size overflows it.
std::int64_t percent_saved(std::uint64_t before, std::uint64_t after) {
    if (before == 0) return 0;
    // Example: 200 before and 150 after give 150×100/200 = 75, so 25; 100 before and 130 after
    // give 130, so -30.
    return 100 - static_cast<std::int64_t>(after * 100 / before);
}

}  // namespace

std::string csv_field(const std::string& text) {
    // Example: a"b,c becomes "a""b,c" (its quote doubled and the whole enclosed), while text
    // without a comma, quote or line break is returned unchanged.
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string report_text(const std::vector<report_row>& rows, std::uint64_t total_original_bytes,
                        std::uint64_t total_optimized_bytes) {
    std::string text = "file,insize,outsize,savings,purcent\n";
    for (const report_row& row : rows) {
        std::uint32_t s0 = cell_size(row.bytes_before);
        std::uint32_t s1 = cell_size(row.bytes_after);
        text += csv_field(row.path) + "," + csv_field(row.size_before_text) + "," + csv_field(row.size_after_text) + ",";
        text += size_text(static_cast<std::int64_t>(s0) - static_cast<std::int64_t>(s1)) + ",";
        text += std::to_string(percent_saved(s0, s1)) + "%\n";
    }
    // When the files grew, the unsigned subtraction wraps, and the conversion to a signed value
    // gives back the negative difference.
    auto saved = static_cast<std::int64_t>(total_original_bytes - total_optimized_bytes);
    text += "total," + size_text(static_cast<std::int64_t>(total_original_bytes)) + "," +
            size_text(static_cast<std::int64_t>(total_optimized_bytes)) + "," + size_text(saved) + "," +
            std::to_string(percent_saved(total_original_bytes, total_optimized_bytes)) + "%\n";
    return text;
}

std::string utf16le_bytes(const std::string& utf8) {
    QString text = QString::fromStdString(utf8);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()) * 2);
    for (QChar unit : text) {
        char16_t u = unit.unicode();
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

bool write_report(const std::string& path, const std::vector<report_row>& rows, std::uint64_t total_original_bytes,
                  std::uint64_t total_optimized_bytes) {
    if (path.empty()) return false;
    std::string bytes = utf16le_bytes(report_text(rows, total_original_bytes, total_optimized_bytes));
    return platform::replace_file(path.c_str(), bytes.data(), bytes.size()) == platform::write_status::ok;
}

}  // namespace lumra
