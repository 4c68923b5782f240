// A settings file in the profile format: "[section]" lines followed by "key=value" lines.
// Sections and keys compare without case, blanks around keys and values are dropped, and
// lines that are neither are kept as they stand. Every write rewrites the whole file through
// the platform's atomic file replacement, so a failed write leaves the old file intact.
#pragma once

#include <optional>
#include <string>

namespace lumra {

// The value of `key` in `section` (enclosing quotes dropped, cut to 4095 characters like a
// fixed read buffer); empty when the file, the section or the key is missing.
[[nodiscard]] std::optional<std::string> read_profile_string(const std::string& file, const std::string& section,
                                                             const std::string& key);

// Sets `key` in `section` to `value`, adding the section and the key at their ends when they
// are missing. False when the file cannot be written.
bool write_profile_string(const std::string& file, const std::string& section, const std::string& key,
                          const std::string& value);

}  // namespace lumra
