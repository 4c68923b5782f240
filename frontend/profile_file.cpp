#include "frontend/profile_file.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <vector>

#include "platform/platform.h"

namespace lumra {
namespace {

// Values are read into a fixed buffer of this many characters, the last one the terminator.
constexpr std::size_t value_buffer_length = 4096;
// A settings file larger than this is not ours to parse.
constexpr std::streamoff largest_profile = 1 << 20;

std::string trim(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::vector<std::string> read_lines(const std::string& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    if (!in) return lines;
    in.seekg(0, std::ios::end);
    if (in.tellg() > largest_profile) return lines;
    in.seekg(0);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The section a "[name]" line opens, if it is one.
std::optional<std::string> section_of(const std::string& line) {
    std::string t = trim(line);
    if (t.size() < 2 || t.front() != '[') return std::nullopt;
    std::size_t close = t.find(']');
    if (close == std::string::npos) return std::nullopt;
    return trim(t.substr(1, close - 1));
}

// The key of a "key=value" line, if it is one.
std::optional<std::string> key_of(const std::string& line) {
    std::size_t equals = line.find('=');
    if (equals == std::string::npos) return std::nullopt;
    return trim(line.substr(0, equals));
}

}  // namespace

std::optional<std::string> read_profile_string(const std::string& file, const std::string& section,
                                               const std::string& key) {
    bool in_section = false;
    for (const std::string& line : read_lines(file)) {
        if (auto name = section_of(line)) {
            in_section = same_name(*name, section);
            continue;
        }
        if (!in_section) continue;
        auto name = key_of(line);
        if (!name || !same_name(*name, key)) continue;
        std::string value = trim(line.substr(line.find('=') + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        if (value.size() > value_buffer_length - 1) value.resize(value_buffer_length - 1);
        return value;
    }
    return std::nullopt;
}

bool write_profile_string(const std::string& file, const std::string& section, const std::string& key,
                          const std::string& value) {
    std::vector<std::string> lines = read_lines(file);
    std::string entry = key + "=" + value;
    bool in_section = false;
    std::optional<std::size_t> section_end;  // where a missing key of the section goes
    bool written = false;
    for (std::size_t i = 0; i < lines.size() && !written; ++i) {
        if (auto name = section_of(lines[i])) {
            if (in_section) break;
            in_section = same_name(*name, section);
            if (in_section) section_end = i + 1;
            continue;
        }
        if (!in_section) continue;
        if (!trim(lines[i]).empty()) section_end = i + 1;
        auto name = key_of(lines[i]);
        if (name && same_name(*name, key)) {
            lines[i] = entry;
            written = true;
        }
    }
    if (!written) {
        if (section_end) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*section_end), entry);
        } else {
            lines.push_back("[" + section + "]");
            lines.push_back(entry);
        }
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return platform::replace_file(file.c_str(), text.data(), text.size()) == platform::write_status::ok;
}

}  // namespace lumra
