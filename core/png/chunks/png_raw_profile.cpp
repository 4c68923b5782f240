#include "core/png/chunks/png_raw_profile.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "core/png/chunks/png_text.h"

namespace {

constexpr std::string_view raw_exif_keyword = "Raw profile type exif";
// What may stand in front of the TIFF structure, as in a JPEG's Exif segment.
constexpr std::string_view exif_signature{"Exif\0\0", 6};
// The text's first three lines are an empty one, the profile's name and its byte count.
constexpr int lines_before_bytes = 3;

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool whitespace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool decimal(unsigned char c) { return c >= '0' && c <= '9'; }
bool lower_hex(unsigned char c) { return decimal(c) || (c >= 'a' && c <= 'f'); }

using text_span = std::span<const unsigned char>;

// Where the bytes begin: behind the first three lines.
std::optional<text_span::iterator> bytes_start(text_span text) {
    auto at = text.begin();
    for (int line = 0; line < lines_before_bytes; ++line) {
        at = std::find(at, text.end(), '\n');
        if (at == text.end()) return std::nullopt;
        ++at;
    }
    return at;
}

// The bytes of the text's lines from the fourth on. Pillow joins those lines and reads the
// digits with Python's bytes.fromhex, which takes other whitespace between bytes only.
std::optional<std::vector<unsigned char>> bytes_of(text_span text) {
    const auto start = bytes_start(text);
    if (!start) return std::nullopt;
    std::vector<unsigned char> out;
    out.reserve(static_cast<std::size_t>(text.end() - *start) / 2);
    int high = -1;
    for (auto at = *start; at != text.end(); ++at) {
        if (*at == '\n') continue;
        const int v = hex_value(*at);
        if (v < 0) {
            if (high >= 0 || !whitespace(*at)) return std::nullopt;
        } else if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<unsigned char>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) return std::nullopt;
    return out;
}

// ImageMagick skips the first character and the rest of its line, reads the count, then as many
// bytes as it says from lower-case digits, passing over anything else; Pillow reads every digit
// from the fourth line on. They read the same bytes where the first line is empty, the second a
// line of printable characters, the third a count of `byte_count` in decimal digits behind
// blanks, and the rest lower-case digits and line breaks alone.
bool in_imagemagick_form(text_span text, std::size_t byte_count) {
    if (text.empty() || text[0] != '\n') return false;
    const auto name_end = std::find(text.begin() + 1, text.end(), '\n');
    if (name_end == text.end() || !std::all_of(text.begin() + 1, name_end, [](unsigned char c) {
            return c >= 0x20 && c < 0x7F;
        })) {
        return false;
    }
    auto at = name_end + 1;
    while (at != text.end() && *at == ' ') ++at;
    std::size_t count = 0;
    const auto digits = at;
    for (; at != text.end() && decimal(*at); ++at) {
        // A count beyond what the text could hold is no count of these bytes.
        if (count > text.size()) return false;
        count = count * 10 + static_cast<std::size_t>(*at - '0');
    }
    if (at == digits || at == text.end() || *at != '\n' || count != byte_count || count == 0) return false;
    return std::all_of(at + 1, text.end(), [](unsigned char c) { return c == '\n' || lower_hex(c); });
}

}  // namespace

bool is_raw_exif_text(const png_chunk& chunk) { return has_text_keyword(chunk, raw_exif_keyword); }

bool is_raw_exif_text_but_for_case(const png_chunk& chunk) {
    return has_keyword_but_for_case(chunk, raw_exif_keyword);
}

std::optional<raw_exif> raw_exif_structure(const png_chunk& chunk) {
    const png_text text = read_png_text(chunk, raw_exif_keyword, max_raw_profile_text);
    if (text.status != text_status::read || text.text().size() > max_raw_profile_text) return std::nullopt;
    std::optional<std::vector<unsigned char>> bytes = bytes_of(text.text());
    if (!bytes) return std::nullopt;
    raw_exif exif;
    exif.form.international = text.international;
    exif.read_alike = !text.language_tagged && in_imagemagick_form(text.text(), bytes->size());
    exif.form.signature = bytes->size() >= exif_signature.size() &&
                          std::equal(exif_signature.begin(), exif_signature.end(), bytes->begin());
    if (exif.form.signature) {
        bytes->erase(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(exif_signature.size()));
    }
    exif.tiff = std::move(*bytes);
    return exif;
}

std::vector<unsigned char> raw_exif_text_data(std::span<const unsigned char> tiff, raw_exif_form form) {
    constexpr char digits[] = "0123456789abcdef";
    constexpr std::size_t bytes_per_line = 36;  // 72 hex digits
    const std::size_t count = (form.signature ? exif_signature.size() : 0) + tiff.size();
    std::string text(raw_exif_keyword);
    text += '\0';
    // Not compressed, no language tag, no translated keyword.
    if (form.international) text.append(4, '\0');
    text += "\nexif\n";
    const std::string count_text = std::to_string(count);
    text += std::string(count_text.size() < 8 ? 8 - count_text.size() : 0, ' ') + count_text + '\n';
    std::size_t written = 0;
    const auto put = [&](unsigned char byte) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
        if (++written % bytes_per_line == 0 || written == count) text += '\n';
    };
    if (form.signature) {
        for (char c : exif_signature) put(static_cast<unsigned char>(c));
    }
    for (unsigned char byte : tiff) put(byte);
    return std::vector<unsigned char>(text.begin(), text.end());
}
