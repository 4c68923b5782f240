/*
 * Converts settings-file bytes to text and back, choosing the form by the byte-order mark at the
 * start. decode_text strips a recognised mark. It keeps UTF-8 bytes as they are, or turns UTF-16
 * units into UTF-8 through append_utf8. Unmarked bytes pass through unchanged. encode_text
 * reverses this: it reads UTF-8 code points with next_code_point and writes each as one UTF-16
 * unit or a surrogate pair after the mark. The encoding decode_text reports is the one encode_text
 * takes, so a read-and-write keeps the file's form.
 */
#include "frontend/text_encoding.h"

#include <cstdint>
#include <string_view>

namespace lumra {
namespace {

constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";
constexpr std::string_view utf16le_mark = "\xFF\xFE";
constexpr std::string_view utf16be_mark = "\xFE\xFF";

// Surrogates occupy 0xD800 up to, but not including, 0xE000. High surrogates are those below
// 0xDC00, and low surrogates are the rest.
constexpr char32_t replacement = 0xFFFD;
constexpr char32_t high_surrogate_first = 0xD800;
constexpr char32_t low_surrogate_first = 0xDC00;
constexpr char32_t surrogate_end = 0xE000;
constexpr char32_t first_supplementary = 0x10000;
constexpr char32_t last_code_point = 0x10FFFF;

// Picks 1 to 4 bytes by range: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9. The caller
// passes at most U+10FFFF, the largest value a surrogate pair can form.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < first_supplementary) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The unit is written as two bytes, high byte first for big-endian and low byte first for
// little-endian.
void append_utf16(std::string& out, char16_t unit, bool big_endian) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    out += big_endian ? high : low;
    out += big_endian ? low : high;
}

bool is_high_surrogate(char32_t u) { return u >= high_surrogate_first && u < low_surrogate_first; }
bool is_low_surrogate(char32_t u) { return u >= low_surrogate_first && u < surrogate_end; }

// The code point of the well-formed UTF-8 sequence at `text[i]`, moving `i` past it; one
// byte and U+FFFD for anything else (overlong forms, surrogates, values past U+10FFFF).
char32_t next_code_point(std::string_view text, std::size_t& i) {
    // The caller must ensure i < text.size(); encode_text's loop condition does.
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) return lead;
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 could
    // only give values past U+10FFFF. Those leads, and stray continuation bytes 0x80 to 0xBF, give
    // -1.
    const int extra = lead >= 0xF0 && lead <= 0xF4   ? 3
                      : lead >= 0xE0 && lead < 0xF0 ? 2
                      : lead >= 0xC2 && lead < 0xE0 ? 1
                                                    : -1;
    // A sequence cut off by the end of the text advances i by the lead byte only, so the trailing
    // bytes are decoded on their own.
    if (extra < 0 || i + static_cast<std::size_t>(extra) > text.size()) return replacement;
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for 1, 2 or 3 extra bytes. For
    // example, 0xC3 keeps 3.
    char32_t c = lead & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
        // Here i still points just past the lead, so the bad byte is read next as a lead of its
        // own instead of being swallowed.
        if ((next & 0xC0) != 0x80) return replacement;
        c = (c << 6) | (next & 0x3F);
    }
    // A value below the smallest value for its length is overlong. For example, E0 80 80 decodes
    // to 0, which is below 0x800, so it is rejected.
    constexpr char32_t smallest[] = {0, 0x80, 0x800, first_supplementary};
    if (c < smallest[extra] || c > last_code_point || (c >= high_surrogate_first && c < surrogate_end)) {
        return replacement;
    }
    i += static_cast<std::size_t>(extra);
    return c;
}

decoded_text decode_utf16(std::string_view units, bool big_endian, text_encoding encoding) {
    decoded_text out;
    out.encoding = encoding;
    // An odd length can never round-trip, because the last byte is dropped by the rounding below.
    out.exact = units.size() % 2 == 0;
    auto unit_at = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(units[i]);
        const auto b = static_cast<unsigned char>(units[i + 1]);
        return static_cast<char32_t>(big_endian ? (a << 8) | b : (b << 8) | a);
    };
    // The length is rounded down to even, so unit_at never reads past the end.
    const std::size_t whole = units.size() & ~std::size_t {1};
    for (std::size_t i = 0; i < whole; i += 2) {
        char32_t u = unit_at(i);
        if (is_high_surrogate(u) && i + 2 < whole && is_low_surrogate(unit_at(i + 2))) {
            // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step
            // of 2 skips the low unit.
            u = first_supplementary + ((u - high_surrogate_first) << 10) + (unit_at(i + 2) - low_surrogate_first);
            i += 2;
        } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
            u = replacement;
            out.exact = false;
        }
        append_utf8(out.text, u);
    }
    return out;
}

}  // namespace

decoded_text decode_text(const std::string& bytes) {
    const std::string_view all = bytes;
    // substr from position 0 never throws, so inputs shorter than a mark simply fail the
    // comparison.
    if (all.substr(0, utf8_mark.size()) == utf8_mark) {
        // The text after the mark is kept verbatim and counts as exact even if it is not valid
        // UTF-8.
        return {text_encoding::utf8_marked, std::string(all.substr(utf8_mark.size())), true};
    }
    if (all.substr(0, utf16le_mark.size()) == utf16le_mark) {
        return decode_utf16(all.substr(utf16le_mark.size()), false, text_encoding::utf16le_marked);
    }
    if (all.substr(0, utf16be_mark.size()) == utf16be_mark) {
        return decode_utf16(all.substr(utf16be_mark.size()), true, text_encoding::utf16be_marked);
    }
    return {text_encoding::bytes, bytes, true};
}

std::string encode_text(const std::string& text, text_encoding encoding) {
    switch (encoding) {
        case text_encoding::bytes: return text;
        case text_encoding::utf8_marked: return std::string(utf8_mark) + text;
        case text_encoding::utf16le_marked:
        case text_encoding::utf16be_marked: break;
    }
    const bool big_endian = encoding == text_encoding::utf16be_marked;
    std::string out(big_endian ? utf16be_mark : utf16le_mark);
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_code_point(text, i);
        // Code points below 0x10000, U+FFFD included, take a single unit.
        if (c < first_supplementary) {
            append_utf16(out, static_cast<char16_t>(c), big_endian);
        } else {
            // This is the reverse of the decoding: 0x1F600 gives v = 0xF600, which splits into
            // D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
            const char32_t v = c - first_supplementary;
            append_utf16(out, static_cast<char16_t>(high_surrogate_first + (v >> 10)), big_endian);
            append_utf16(out, static_cast<char16_t>(low_surrogate_first + (v & 0x3FF)), big_endian);
        }
    }
    return out;
}

}  // namespace lumra
