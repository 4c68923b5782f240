#include "frontend/profile_file.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <vector>

#include "frontend/text_encoding.h"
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

// A settings file as lines of text, and how to write it back as it came.
struct profile_lines {
    std::vector<std::string> lines;
    text_encoding encoding = text_encoding::bytes;
    bool crlf = false;     // every line ended in CR LF
    bool writable = true;  // missing, or read whole: writing it back loses nothing
};

profile_lines read_lines(const std::string& file) {
    profile_lines read;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec) && !ec) return read;
    // From here on, a file that is not read whole is read as far as it can be, and kept.
    read.writable = false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return read;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > largest_profile) return read;
    in.seekg(0);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.read(bytes.data(), size)) return read;
    const decoded_text decoded = decode_text(bytes);
    read.encoding = decoded.encoding;
    read.writable = decoded.exact;
    const std::string& text = decoded.text;
    bool every_line_crlf = true;
    bool any_line_end = false;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const bool has_cr = !line.empty() && line.back() == '\r';
        if (has_cr) line.pop_back();
        if (end != std::string::npos) {
            any_line_end = true;
            every_line_crlf = every_line_crlf && has_cr;
        }
        read.lines.push_back(std::move(line));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    read.crlf = any_line_end && every_line_crlf;
    return read;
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
    for (const std::string& line : read_lines(file).lines) {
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
    profile_lines read = read_lines(file);
    if (!read.writable) return false;
    std::vector<std::string>& lines = read.lines;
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
    const char* line_end = read.crlf ? "\r\n" : "\n";
    std::string text;
    for (const std::string& line : lines) text += line + line_end;
    const std::string bytes = encode_text(text, read.encoding);
    return platform::replace_file(file.c_str(), bytes.data(), bytes.size()) == platform::write_status::ok;
}

}  // namespace lumra
