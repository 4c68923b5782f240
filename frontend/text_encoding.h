// The text encodings a settings file comes in as editors save it, told apart by the byte-order
// mark at its start: UTF-8 with a mark, UTF-16 little- or big-endian with a mark, and a file
// without a mark, whose bytes are taken as they are (ASCII, UTF-8, or the system's code page).
// Plain functions over byte strings; nothing here throws beyond the allocator or prints.
#pragma once

#include <string>

namespace lumra {

enum class text_encoding { bytes, utf8_marked, utf16le_marked, utf16be_marked };

struct decoded_text {
    text_encoding encoding = text_encoding::bytes;
    std::string text;    // UTF-8 for the marked encodings, without the mark
    bool exact = true;   // encoding `text` again gives back every byte it came from
};

// The text of a file's bytes. UTF-16 that is not valid (an odd byte at the end, a surrogate
// without its pair) decodes as far as it goes, with U+FFFD for a lone surrogate, and is not
// exact.
[[nodiscard]] decoded_text decode_text(const std::string& bytes);

// The bytes of UTF-8 `text` in `encoding`, its mark first. Bytes that are not UTF-8 become
// U+FFFD in UTF-16.
[[nodiscard]] std::string encode_text(const std::string& text, text_encoding encoding);

}  // namespace lumra
