// The text of a PNG text chunk of a given keyword: tEXt (keyword, zero, text), zTXt (keyword,
// zero, compression method, zlib stream) or iTXt (keyword, zero, compression flag and method,
// language tag, zero, translated keyword, zero, text, a zlib stream when the flag is set). The
// metadata readers that take an orientation from such a text (a raw Exif profile, an XMP packet)
// read it through here. Reads the chunk's data only; inflates compressed text under a cap;
// never prints or throws but std::bad_alloc.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "core/png/chunks/png_chunk_walk.h"

enum class text_status {
    other,       // not a text chunk, or another keyword
    read,
    // A field left open, a compression it does not name, a stream that does not inflate or
    // inflates past the cap.
    unreadable,
};

struct png_text {
    text_status status = text_status::other;
    bool international = false;   // an iTXt chunk
    bool language_tagged = false;  // an iTXt chunk with a language tag or a translated keyword
    bool compressed = false;
    std::span<const unsigned char> stored;   // the text as it stands in the chunk, when not compressed
    std::vector<unsigned char> inflated;     // the text, when compressed

    [[nodiscard]] std::span<const unsigned char> text() const {
        return compressed ? std::span<const unsigned char>(inflated) : stored;
    }
};

// True for a tEXt, zTXt or iTXt chunk of `keyword`.
[[nodiscard]] bool has_text_keyword(const png_chunk& chunk, std::string_view keyword);
// True for such a chunk whose keyword is `keyword` in other upper and lower case letters, which
// some readers take for it and others do not.
[[nodiscard]] bool has_keyword_but_for_case(const png_chunk& chunk, std::string_view keyword);

// The text of such a chunk of `keyword`; compressed text is inflated up to `cap` bytes.
[[nodiscard]] png_text read_png_text(const png_chunk& chunk, std::string_view keyword, std::size_t cap);
