#include "core/exif/tiff_orientation.h"

#include <optional>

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

}  // namespace

std::optional<std::uint16_t> find_orientation_tag(const std::uint8_t* tiff, std::size_t length) {
    if (tiff == nullptr || length < min_structure_length) return std::nullopt;
    const std::optional<tiff_view> view = tiff_view::open(tiff, length);
    if (!view || view->first_directory() > max_ifd_offset) return std::nullopt;
    const std::size_t ifd_offset = view->first_directory();
    if (ifd_offset + ifd_entry_count_size > length) return std::nullopt;
    std::size_t entries = view->u16(ifd_offset);

    // Entries are read while they lie wholly inside, even where the count claims more.
    for (std::size_t p = ifd_offset + ifd_entry_count_size; entries > 0 && p + ifd_entry_size <= length;
         p += ifd_entry_size, --entries) {
        if (view->u16(p) == orientation_tag) return view->u16(p + ifd_value_offset);
    }
    return std::nullopt;
}

std::uint8_t read_orientation(const std::uint8_t* tiff, std::size_t length) {
    const std::optional<std::uint16_t> tag = find_orientation_tag(tiff, length);
    if (!tag) return 0;
    // The low byte of the SHORT value.
    const auto value = static_cast<std::uint8_t>(*tag & 0xFF);
    return value >= min_orientation && value <= max_orientation ? value : 0;
}

orientation_structure orientation_only(std::uint8_t orientation) {
    // Header with IFD0 right behind it, one entry (Orientation, SHORT, one value), no next IFD.
    constexpr std::uint8_t tiff_short = 3;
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
