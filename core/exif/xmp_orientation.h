// The Exif orientation as an XMP packet repeats it (tiff:Orientation), read the two ways the
// readers that turn pictures by it take it: as an XMP reader does (exiftool: the property of an
// rdf:Description, as its attribute or as its element), and as Pillow does (the first
// `tiff:Orientation="D` or `tiff:Orientation>D` anywhere in the text, D one digit, where it finds
// no Exif orientation). A packet that one of them may read otherwise than the other, or
// otherwise than this reader can tell, reads as unknown, so that a caller which must keep what
// every reader takes from it knows it cannot. Reads only the text it is given, in one pass; owns
// nothing but the packets it writes; never prints or throws but std::bad_alloc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace xmp {

struct orientation_reading {
    // The one digit every tiff:Orientation property of the packet holds; nothing without one.
    std::optional<std::uint8_t> value;
    // Pillow's pattern finds that digit (in a double-quoted attribute or an element); false where
    // the properties are single-quoted, which it passes over.
    bool found_by_pattern = false;
};

// Nothing where readers may take the packet otherwise: a tag, comment or section left open, a
// closing tag that closes another, a control character, the prefix rdf bound to another
// namespace than RDF's, RDF inside anything but Adobe's wrapper, a document type (its entities could say anything), an
// element nested deeper than any packet nests, an orientation property under another name or
// in another form than one digit (in another namespace, with entities or blanks, with
// attributes, spread over several text nodes, outside an rdf:Description inside rdf:RDF),
// properties that disagree, or a digit Pillow's pattern finds that the properties do not hold
// (in a comment, say).
[[nodiscard]] std::optional<orientation_reading> read_orientation(std::string_view packet);

// A packet whose one property is tiff:Orientation `digit` (0..9), double-quoted where Pillow's
// pattern is to find it, single-quoted where it is not; without a digit, a packet of no property.
[[nodiscard]] std::string orientation_only_packet(std::optional<std::uint8_t> digit, bool found_by_pattern);

}  // namespace xmp
