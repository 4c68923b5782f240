#include "core/exif/xmp_orientation.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

namespace xmp {

namespace {

constexpr std::string_view property = "tiff:Orientation";
constexpr std::string_view description = "rdf:Description";
constexpr std::string_view rdf_root = "rdf:RDF";
// Readers know RDF's elements by their namespace, not by the prefix.
constexpr std::string_view rdf_declaration = "xmlns:rdf";
constexpr std::string_view rdf_namespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
// RDF is read at the root, or inside the packet's own wrapper of Adobe's namespace only.
constexpr std::string_view wrappers[] = {"x:xmpmeta", "x:xapmeta"};
constexpr std::string_view wrapper_declaration = "xmlns:x";
constexpr std::string_view wrapper_namespace = "adobe:ns:meta/";
// XMP readers make a tag of a property's local name, whatever its namespace.
constexpr std::string_view orientation_name = "orientation";
// A packet nests a few levels (xmpmeta, RDF, Description, a property, its array, its items);
// nesting far deeper is taken for damage rather than followed.
constexpr std::size_t max_depth = 64;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_character(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == ':' || c == '.' ||
           c == '-' || u >= 0x80;
}
// XML allows no other control character; exiftool reads no packet that holds one.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 && !is_space(c); }
std::uint8_t digit_value(char c) { return static_cast<std::uint8_t>(c - '0'); }

bool names_orientation(std::string_view qualified) {
    const std::size_t colon = qualified.rfind(':');
    const std::string_view local = colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
    if (local.size() != orientation_name.size()) return false;
    for (std::size_t i = 0; i < local.size(); ++i) {
        const char c = local[i] >= 'A' && local[i] <= 'Z' ? static_cast<char>(local[i] - 'A' + 'a') : local[i];
        if (c != orientation_name[i]) return false;
    }
    return true;
}

// Pillow's pattern: the first `tiff:Orientation` followed by `="` and a digit, or by `>` and a
// digit, wherever it stands in the text.
std::optional<std::uint8_t> pattern_digit(std::string_view text) {
    for (std::size_t at = text.find(property); at != std::string_view::npos; at = text.find(property, at + 1)) {
        const std::string_view rest = text.substr(at + property.size());
        if (rest.size() >= 3 && rest[0] == '=' && rest[1] == '"' && is_digit(rest[2])) return digit_value(rest[2]);
        if (rest.size() >= 2 && rest[0] == '>' && is_digit(rest[1])) return digit_value(rest[1]);
    }
    return std::nullopt;
}

// The properties, as an XMP reader finds them: a walk over the packet's markup that follows
// the open elements and fails on whatever it cannot read as such a reader would.
class property_scan {
public:
    explicit property_scan(std::string_view text) : text_(text) {}

    // False where the packet may read otherwise (see read_orientation).
    bool run() {
        if (std::any_of(text_.begin(), text_.end(), is_control)) return false;
        while (true) {
            const std::size_t open = text_.find('<', at_);
            if (open == std::string_view::npos) break;
            at_ = open;
            if (!markup()) return false;
        }
        return open_.empty();
    }
    [[nodiscard]] std::optional<std::uint8_t> value() const { return value_; }

private:
    bool starts(std::string_view s) const { return text_.substr(at_, s.size()) == s; }
    void skip_spaces() {
        while (at_ < text_.size() && is_space(text_[at_])) ++at_;
    }
    bool skip_past(std::string_view end) {
        const std::size_t found = text_.find(end, at_);
        if (found == std::string_view::npos) return false;
        at_ = found + end.size();
        return true;
    }
    // An element's or attribute's name; empty where it holds what no XML name holds (a quote,
    // say), which exiftool's reading of the markup does not stop at.
    std::string_view name() {
        const std::size_t start = at_;
        while (at_ < text_.size() && !is_space(text_[at_]) && text_[at_] != '>' && text_[at_] != '/' &&
               text_[at_] != '=') {
            if (!is_name_character(text_[at_])) return {};
            ++at_;
        }
        return text_.substr(start, at_ - start);
    }
    bool within_rdf() const {
        if (!rdf_declared_) return false;
        for (std::string_view e : open_) {
            if (e == rdf_root) return true;
            if (std::find(std::begin(wrappers), std::end(wrappers), e) == std::end(wrappers)) return false;
        }
        return false;
    }
    bool take(char digit) {
        if (!is_digit(digit)) return false;
        if (value_ && *value_ != digit_value(digit)) return false;
        value_ = digit_value(digit);
        return true;
    }

    bool markup() {
        if (starts("<!--")) return skip_past("-->");
        if (starts("<?")) return skip_past("?>");
        if (starts("<![CDATA[")) return skip_past("]]>");
        if (starts("<!")) return false;  // a document type, which may declare entities
        if (starts("</")) return end_tag();
        return start_tag();
    }

    bool end_tag() {
        at_ += 2;
        const std::string_view closed = name();
        skip_spaces();
        if (at_ >= text_.size() || text_[at_] != '>') return false;
        ++at_;
        if (open_.empty() || open_.back() != closed) return false;
        open_.pop_back();
        return true;
    }

    bool start_tag() {
        ++at_;
        const std::string_view element = name();
        if (element.empty()) return false;
        bool attributes = false;
        bool empty_element = false;
        while (true) {
            skip_spaces();
            if (at_ >= text_.size()) return false;
            if (text_[at_] == '>') {
                ++at_;
                break;
            }
            if (text_[at_] == '/') {
                if (!starts("/>")) return false;
                at_ += 2;
                empty_element = true;
                break;
            }
            if (!attribute(element)) return false;
            attributes = true;
        }
        if (names_orientation(element)) {
            // Exactly one digit as the element's one text node, `<tiff:Orientation>6</tiff:Orientation>`,
            // as a property of the description it stands in.
            const bool property_of_description = !open_.empty() && open_.back() == description && within_rdf();
            if (attributes || empty_element || element != property || !property_of_description) return false;
            if (at_ >= text_.size() || !take(text_[at_])) return false;
            ++at_;
            open_.push_back(element);
            return starts("</") && end_tag();
        }
        if (!empty_element) {
            if (open_.size() >= max_depth) return false;
            open_.push_back(element);
        }
        return true;
    }

    bool attribute(std::string_view element) {
        const std::string_view attr = name();
        if (attr.empty()) return false;
        skip_spaces();
        if (at_ >= text_.size() || text_[at_] != '=') return false;
        ++at_;
        skip_spaces();
        if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) return false;
        const char quote = text_[at_++];
        const std::size_t end = text_.find(quote, at_);
        if (end == std::string_view::npos) return false;
        const std::string_view value = text_.substr(at_, end - at_);
        at_ = end + 1;
        // exiftool takes a `>` for the end of the tag, even inside quotes.
        if (value.find_first_of("<>") != std::string_view::npos) return false;
        if (attr == rdf_declaration) {
            if (value != rdf_namespace) return false;
            rdf_declared_ = true;
        }
        if (attr == wrapper_declaration && value != wrapper_namespace) return false;
        if (!names_orientation(attr)) return true;
        // `tiff:Orientation="6"` on the description itself.
        return element == description && within_rdf() && attr == property && value.size() == 1 && take(value[0]);
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::vector<std::string_view> open_;
    std::optional<std::uint8_t> value_;
    bool rdf_declared_ = false;
};

}  // namespace

std::optional<orientation_reading> read_orientation(std::string_view packet) {
    property_scan scan(packet);
    if (!scan.run()) return std::nullopt;
    const std::optional<std::uint8_t> pattern = pattern_digit(packet);
    // Pillow would turn the picture by a digit no property holds: no packet of the property
    // alone can say both.
    if (pattern && pattern != scan.value()) return std::nullopt;
    return orientation_reading{scan.value(), pattern.has_value()};
}

std::string orientation_only_packet(std::optional<std::uint8_t> digit, bool found_by_pattern) {
    std::string packet =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\"";
    if (digit) {
        const char quote = found_by_pattern ? '"' : '\'';
        packet += " xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Orientation=";
        packet += quote;
        packet += static_cast<char>('0' + *digit % 10);
        packet += quote;
    }
    packet += "/></rdf:RDF></x:xmpmeta>";
    return packet;
}

}  // namespace xmp
