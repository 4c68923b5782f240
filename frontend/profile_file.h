// A settings file in the profile format: "[section]" lines followed by "key=value" lines.
// Sections and keys compare without case (ASCII letters), blanks around keys and values are
// dropped, and lines that are neither are kept as they stand. A file is read as the text its
// byte-order mark tells (UTF-8, UTF-16 little- or big-endian; without a mark, its bytes as they
// are), with LF or CR LF line ends, and written back in the same encoding; a file whose every
// line ended in CR LF keeps them. Every write rewrites the whole file through the platform's
// atomic file replacement, so a failed write leaves the old file intact; a file that cannot be
// read whole (not valid text of its encoding, too large, unreadable) is read as far as it can
// be and never written, so that no write loses the lines it holds.
#pragma once

#include <optional>
#include <string>

namespace lumra {

// The value of `key` in `section` (enclosing quotes dropped, cut to 4095 characters like a
// fixed read buffer) as UTF-8 text; empty when the file, the section or the key is missing.
[[nodiscard]] std::optional<std::string> read_profile_string(const std::string& file, const std::string& section,
                                                             const std::string& key);

// Sets `key` in `section` to `value`, adding the section and the key at their ends when they
// are missing. False when the file cannot be written, or cannot be read whole.
bool write_profile_string(const std::string& file, const std::string& section, const std::string& key,
                          const std::string& value);

}  // namespace lumra
