#include "core/exif/tiff_orientation.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "core/exif/tiff_view.h"

namespace exif_tiff {

namespace {

// The smallest structure worth reading: a header, an entry count and the first value bytes.
constexpr std::size_t min_structure_length = 12;
constexpr std::size_t header_length = tiff_view::header_size;
constexpr std::size_t ifd_entry_count_size = 2;
constexpr std::size_t ifd_entry_size = tiff_view::entry_size;
constexpr std::size_t ifd_value_offset = 8;  // a SHORT value sits in the first two value bytes
// Only IFD0 offsets that fit in 16 bits are taken: the two high bytes of the field must be zero.
constexpr std::uint32_t max_ifd_offset = 0xFFFF;
static_assert(min_structure_length >= header_length);

constexpr std::uint16_t tiff_short = 3;
constexpr std::size_t inline_value_bytes = 4;

// Bytes per value of each TIFF type (indexed by type; 0 for a type readers do not know): BYTE,
// ASCII, SHORT, LONG, RATIONAL, SBYTE, UNDEFINED, SSHORT, SLONG, SRATIONAL, FLOAT, DOUBLE, IFD.
constexpr std::size_t type_sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};

// Whether any entry lying wholly inside the directory at `offset` is the Orientation tag, even
// where the count claims more entries than there are.
bool holds_orientation_entry(const tiff_view& view, std::size_t offset) {
    if (!view.holds(offset, ifd_entry_count_size)) return false;
    std::size_t entries = view.u16(offset);
    for (std::size_t p = offset + ifd_entry_count_size; entries > 0 && view.holds(p, ifd_entry_size);
         p += ifd_entry_size, --entries) {
        if (view.u16(p) == orientation_tag) return true;
    }
    return false;
}

// An entry of a type readers know, its data inside the structure.
bool readable_entry(const tiff_view& view, const tiff_entry& e) {
    if (e.type == 0 || e.type >= std::size(type_sizes)) return false;
    const std::uint64_t size = std::uint64_t{e.count} * type_sizes[e.type];
    return size <= inline_value_bytes || view.holds(e.value, size);
}

// BigTIFF's 64-bit LONG8, which Pillow reads (its data behind the entry) and exiftool does not.
constexpr std::uint16_t tiff_long8 = 16;

// An entry of a format no reader of a whole IFD0 knows (0, or past the TIFF and Exif types),
// which Pillow and exiftool both pass over to read on.
bool passed_over(const tiff_entry& e) {
    return e.type == 0 || (e.type >= std::size(type_sizes) && e.type != tiff_long8);
}

// exiftool warns of each such entry but those of format 0, and past this many warnings stops
// reading the directory (unless told to ignore minor errors).
constexpr std::size_t exiftool_warnings_read_past = 10;

// ImageMagick stops reading a directory at the first entry of a format past DOUBLE (IFD
// included) or of format 0.
constexpr std::uint16_t last_imagemagick_type = 12;
bool stops_imagemagick(const tiff_entry& e) { return e.type == 0 || e.type > last_imagemagick_type; }

bool is_orientation(const tiff_entry& e) { return e.tag == orientation_tag; }

}  // namespace

std::uint8_t read_orientation(const std::uint8_t* tiff, std::size_t length) {
    if (tiff == nullptr || length < min_structure_length) return 0;
    const std::optional<tiff_view> view = tiff_view::open(tiff, length);
    if (!view || view->first_directory() > max_ifd_offset) return 0;
    const std::size_t ifd_offset = view->first_directory();
    if (ifd_offset + ifd_entry_count_size > length) return 0;
    std::size_t entries = view->u16(ifd_offset);

    // Entries are read while they lie wholly inside, even where the count claims more.
    for (std::size_t p = ifd_offset + ifd_entry_count_size; entries > 0 && p + ifd_entry_size <= length;
         p += ifd_entry_size, --entries) {
        if (view->u16(p) != orientation_tag) continue;
        // The low byte of the SHORT value.
        const auto value = static_cast<std::uint8_t>(view->u16(p + ifd_value_offset) & 0xFF);
        return value >= min_orientation && value <= max_orientation ? value : 0;
    }
    return 0;
}

found_orientation find_orientation_tag(const std::uint8_t* tiff, std::size_t length) {
    const std::optional<tiff_view> view = tiff_view::open(tiff, length);
    if (!view) return {};
    const std::size_t ifd_offset = view->first_directory();
    const std::optional<std::vector<tiff_entry>> entries = view->directory(ifd_offset);
    if (!entries) {
        return {holds_orientation_entry(*view, ifd_offset) ? tag_found::read_otherwise : tag_found::none};
    }
    // What every reader reads of the directory: the entries they do not pass over.
    std::vector<tiff_entry> read;
    std::copy_if(entries->begin(), entries->end(), std::back_inserter(read),
                 [](const tiff_entry& e) { return !passed_over(e); });
    const auto orientation = std::find_if(read.begin(), read.end(), is_orientation);
    if (orientation == read.end()) return {};
    // exiftool takes a directory whose first entry it does not know for damage and reads none
    // of it, nor all of one that warns too often.
    const auto warned = std::count_if(entries->begin(), entries->end(),
                                      [](const tiff_entry& e) { return passed_over(e) && e.type != 0; });
    const bool whole =
        !passed_over(entries->front()) && static_cast<std::size_t>(warned) <= exiftool_warnings_read_past;
    const bool plain = whole && orientation->type == tiff_short && orientation->count == 1 &&
                       std::count_if(read.begin(), read.end(), is_orientation) == 1 &&
                       std::all_of(read.begin(), read.end(),
                                   [&](const tiff_entry& e) { return readable_entry(*view, e); });
    if (!plain) return {tag_found::read_otherwise};
    const auto stop = std::find_if(entries->begin(), entries->end(), stops_imagemagick);
    const bool cut_short = stop != entries->end() && stop->at < orientation->at;
    return {tag_found::plain, view->u16(orientation->at + ifd_value_offset), cut_short};
}

orientation_structure orientation_only(std::uint8_t orientation) {
    // Header with IFD0 right behind it, one entry (Orientation, SHORT, one value), no next IFD.
    return {
        'M', 'M', 0x00, 0x2A, 0, 0, 0, header_length,                   // header, IFD0 at 8
        0, 1,                                                           // one entry
        orientation_tag >> 8, orientation_tag & 0xFF, 0, tiff_short,    // tag, type
        0, 0, 0, 1,                                                     // one value
        0, orientation, 0, 0,                                           // the value, padded
        0, 0, 0, 0,                                                     // no next IFD
    };
}

empty_structure without_orientation() {
    // Header with IFD0 right behind it, no entry, no next IFD.
    return {'M', 'M', 0x00, 0x2A, 0, 0, 0, header_length, 0, 0, 0, 0, 0, 0};
}

}  // namespace exif_tiff
