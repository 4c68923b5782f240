#include "core/png/chunks/png_raw_profile.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "core/png/chunks/png_inflate.h"

namespace {

constexpr std::string_view raw_exif_keyword = "Raw profile type exif";
// What may stand in front of the TIFF structure, as in a JPEG's Exif segment.
constexpr std::string_view exif_signature{"Exif\0\0", 6};
constexpr unsigned char zlib_method = 0;
// The text's first three lines are an empty one, the profile's name and its byte count.
constexpr int lines_before_bytes = 3;

std::span<const unsigned char> data_of(const png_chunk& c) { return {c.data(), c.length}; }

// The bytes behind "keyword\0", when the data starts with the keyword.
std::optional<std::span<const unsigned char>> after_keyword(std::span<const unsigned char> data) {
    if (data.size() <= raw_exif_keyword.size() || data[raw_exif_keyword.size()] != 0) return std::nullopt;
    if (!std::equal(raw_exif_keyword.begin(), raw_exif_keyword.end(), data.begin())) return std::nullopt;
    return data.subspan(raw_exif_keyword.size() + 1);
}

std::optional<std::vector<unsigned char>> inflated_text(std::span<const unsigned char> stream) {
    return inflate_capped(stream.data(), stream.size(), max_raw_profile_text);
}

std::optional<std::vector<unsigned char>> stored_text(std::span<const unsigned char> text) {
    if (text.size() > max_raw_profile_text) return std::nullopt;
    return std::vector<unsigned char>(text.begin(), text.end());
}

// tEXt: keyword, zero, text. zTXt: keyword, zero, compression method, zlib stream. iTXt:
// keyword, zero, compression flag, compression method, language tag, zero, translated keyword,
// zero, text (a zlib stream when the flag is 1).
std::optional<std::vector<unsigned char>> text_of(const png_chunk& c) {
    const auto rest = after_keyword(data_of(c));
    if (!rest) return std::nullopt;
    if (c.is("tEXt")) return stored_text(*rest);
    if (c.is("zTXt")) {
        if (rest->empty() || (*rest)[0] != zlib_method) return std::nullopt;
        return inflated_text(rest->subspan(1));
    }
    if (!c.is("iTXt") || rest->size() < 2) return std::nullopt;
    const bool compressed = (*rest)[0] != 0;
    if (compressed && (*rest)[1] != zlib_method) return std::nullopt;
    std::span<const unsigned char> text = rest->subspan(2);
    for (int field = 0; field < 2; ++field) {  // the language tag and the translated keyword
        const auto end = std::find(text.begin(), text.end(), 0);
        if (end == text.end()) return std::nullopt;
        text = text.subspan(static_cast<std::size_t>(end - text.begin()) + 1);
    }
    return compressed ? inflated_text(text) : stored_text(text);
}

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool whitespace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The bytes of the text's lines from the fourth on. Pillow joins those lines and reads the
// digits with Python's bytes.fromhex, which takes other whitespace between bytes only.
std::optional<std::vector<unsigned char>> bytes_of(const std::vector<unsigned char>& text) {
    auto at = text.begin();
    for (int line = 0; line < lines_before_bytes; ++line) {
        at = std::find(at, text.end(), '\n');
        if (at == text.end()) return std::nullopt;
        ++at;
    }
    std::vector<unsigned char> out;
    out.reserve(static_cast<std::size_t>(text.end() - at) / 2);
    int high = -1;
    for (; at != text.end(); ++at) {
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

}  // namespace

bool is_raw_exif_text(const png_chunk& chunk) {
    return (chunk.is("tEXt") || chunk.is("zTXt") || chunk.is("iTXt")) && after_keyword(data_of(chunk)).has_value();
}

std::optional<std::vector<unsigned char>> raw_exif_structure(const png_chunk& chunk) {
    const std::optional<std::vector<unsigned char>> text = text_of(chunk);
    if (!text) return std::nullopt;
    std::optional<std::vector<unsigned char>> exif = bytes_of(*text);
    if (exif && exif->size() >= exif_signature.size() &&
        std::equal(exif_signature.begin(), exif_signature.end(), exif->begin())) {
        exif->erase(exif->begin(), exif->begin() + static_cast<std::ptrdiff_t>(exif_signature.size()));
    }
    return exif;
}

std::vector<unsigned char> raw_exif_text_data(std::span<const unsigned char> tiff) {
    constexpr char digits[] = "0123456789abcdef";
    constexpr std::size_t bytes_per_line = 36;  // 72 hex digits
    std::vector<unsigned char> profile(exif_signature.begin(), exif_signature.end());
    profile.insert(profile.end(), tiff.begin(), tiff.end());
    std::string text(raw_exif_keyword);
    text += '\0';
    text += "\nexif\n";
    const std::string count = std::to_string(profile.size());
    text += std::string(count.size() < 8 ? 8 - count.size() : 0, ' ') + count + '\n';
    for (std::size_t i = 0; i < profile.size(); ++i) {
        text += digits[profile[i] >> 4];
        text += digits[profile[i] & 0x0F];
        if ((i + 1) % bytes_per_line == 0 || i + 1 == profile.size()) text += '\n';
    }
    return std::vector<unsigned char>(text.begin(), text.end());
}
