/*
 * Reads the text of a tEXt, zTXt or iTXt chunk once its keyword, the bytes before the first zero,
 * matches exactly. After the keyword's zero it steps over the header fields of the chunk's type,
 * then either points at the stored text or inflates a compressed stream under the caller's cap.
 * Any header fault or failed inflate leaves the status unreadable; a chunk of another type or
 * keyword leaves it other.
 */
#include "core/png/chunks/png_text.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/png/chunks/png_inflate.h"

namespace {

constexpr unsigned char zlib_method = 0;

bool text_chunk(const png_chunk& c) { return c.is("tEXt") || c.is("zTXt") || c.is("iTXt"); }

std::span<const unsigned char> data_of(const png_chunk& c) { return {c.data(), c.length}; }

// Folds only ASCII A to Z, so bytes outside those letters must match exactly.
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

// The keyword of a text chunk: the bytes in front of its first zero; nothing without one.
std::optional<std::span<const unsigned char>> keyword_of(const png_chunk& c) {
    if (!text_chunk(c)) return std::nullopt;
    const std::span<const unsigned char> data = data_of(c);
    const auto zero = std::find(data.begin(), data.end(), 0);
    if (zero == data.end()) return std::nullopt;
    return data.first(static_cast<std::size_t>(zero - data.begin()));
}

}  // namespace

bool has_text_keyword(const png_chunk& chunk, std::string_view keyword) {
    const auto k = keyword_of(chunk);
    return k && std::equal(k->begin(), k->end(), keyword.begin(), keyword.end());
}

bool has_keyword_but_for_case(const png_chunk& chunk, std::string_view keyword) {
    const auto k = keyword_of(chunk);
    // An exact match returns false here, so this and has_text_keyword are never both true for one
    // chunk.
    if (!k || std::equal(k->begin(), k->end(), keyword.begin(), keyword.end())) return false;
    return std::equal(k->begin(), k->end(), keyword.begin(), keyword.end(), [](unsigned char a, char b) {
        return lower(a) == lower(static_cast<unsigned char>(b));
    });
}

png_text read_png_text(const png_chunk& chunk, std::string_view keyword, std::size_t cap) {
    png_text t;
    if (!has_text_keyword(chunk, keyword)) return t;
    t.international = chunk.is("iTXt");
    // Safe: the keyword's match proves a zero stands at keyword.size().
    std::span<const unsigned char> rest = data_of(chunk).subspan(keyword.size() + 1);
    // Set before parsing so that every early return below reports a malformed chunk.
    t.status = text_status::unreadable;
    if (chunk.is("zTXt")) {
        if (rest.empty() || rest[0] != zlib_method) return t;
        t.compressed = true;
        rest = rest.subspan(1);
    } else if (t.international) {
        if (rest.size() < 2) return t;
        // Any nonzero flag means compressed; the method byte is checked only then.
        t.compressed = rest[0] != 0;
        if (t.compressed && rest[1] != zlib_method) return t;
        rest = rest.subspan(2);
        for (int field = 0; field < 2; ++field) {  // the language tag and the translated keyword
            const auto end = std::find(rest.begin(), rest.end(), 0);
            if (end == rest.end()) return t;
            // Either field being non-empty marks the text tagged.
            if (end != rest.begin()) t.language_tagged = true;
            rest = rest.subspan(static_cast<std::size_t>(end - rest.begin()) + 1);
        }
    }
    if (!t.compressed) {
        // A view into the chunk's data, so it is valid only while that data lives.
        t.stored = rest;
        t.status = text_status::read;
        return t;
    }
    std::optional<std::vector<unsigned char>> text = inflate_capped(rest.data(), rest.size(), cap);
    if (!text) return t;
    t.inflated = std::move(*text);
    t.status = text_status::read;
    return t;
}
