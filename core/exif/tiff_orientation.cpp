#include "core/exif/tiff_orientation.h"

namespace exif_tiff {

namespace {

// The smallest structure worth reading: a header, an entry count and the first value bytes.
constexpr std::size_t min_structure_length = 12;
constexpr std::size_t header_length = 8;
constexpr std::size_t ifd_entry_count_size = 2;
constexpr std::size_t ifd_entry_size = 12;
constexpr std::size_t ifd_value_offset = 8;  // a SHORT value sits in the first two value bytes
static_assert(min_structure_length >= header_length);

struct tiff_reader {
    const std::uint8_t* tiff;
    bool little_endian;

    std::uint16_t u16(std::size_t at) const {
        return little_endian ? static_cast<std::uint16_t>(tiff[at] | (tiff[at + 1] << 8))
                             : static_cast<std::uint16_t>((tiff[at] << 8) | tiff[at + 1]);
    }
    // The low byte of a SHORT value stored at `at`.
    std::uint8_t low_byte(std::size_t at) const { return little_endian ? tiff[at] : tiff[at + 1]; }
};

// The IFD0 offset of a TIFF header; only offsets that fit in 16 bits are taken, so the two
// high bytes of the 32-bit field must be zero. False for a header that is neither "II*\0" nor
// "MM\0*".
bool read_header(const std::uint8_t* tiff, tiff_reader& reader, std::size_t& ifd_offset) {
    if (tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 0x2A && tiff[3] == 0x00) {
        if (tiff[6] != 0 || tiff[7] != 0) return false;
        reader = {tiff, true};
        ifd_offset = reader.u16(4);
        return true;
    }
    if (tiff[0] == 'M' && tiff[1] == 'M' && tiff[2] == 0x00 && tiff[3] == 0x2A) {
        if (tiff[4] != 0 || tiff[5] != 0) return false;
        reader = {tiff, false};
        ifd_offset = reader.u16(6);
        return true;
    }
    return false;
}

}  // namespace

std::uint8_t read_orientation(const std::uint8_t* tiff, std::size_t length) {
    if (tiff == nullptr || length < min_structure_length) return 0;
    tiff_reader reader{};
    std::size_t ifd_offset = 0;
    if (!read_header(tiff, reader, ifd_offset)) return 0;
    if (ifd_offset + ifd_entry_count_size > length) return 0;
    std::size_t entries = reader.u16(ifd_offset);

    for (std::size_t p = ifd_offset + ifd_entry_count_size; entries > 0 && p + ifd_entry_size <= length;
         p += ifd_entry_size, --entries) {
        if (reader.u16(p) != orientation_tag) continue;
        const std::uint8_t value = reader.low_byte(p + ifd_value_offset);
        return value >= min_orientation && value <= max_orientation ? value : 0;
    }
    return 0;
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

}  // namespace exif_tiff
