#include "core/jpg/exif_orientation.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/jpg/jpeg_constants.h"

namespace {

using namespace jpeg_format;

// Offsets inside the TIFF structure, which starts right after the Exif signature.
constexpr std::size_t tiff_start = exif_signature_length;
constexpr std::size_t ifd_entry_count_size = 2;
constexpr std::size_t ifd_entry_size = 12;
constexpr std::size_t ifd_value_offset = 8;  // a SHORT value sits in the first two value bytes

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
bool read_tiff_header(const std::uint8_t* tiff, tiff_reader& reader, std::size_t& ifd_offset) {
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

std::uint8_t exif_orientation(const std::uint8_t* data, std::size_t length) {
    if (data == nullptr || length < min_exif_segment_length) return 0;
    if (std::memcmp(data, exif_signature, exif_signature_length) != 0) return 0;

    const std::uint8_t* tiff = data + tiff_start;
    tiff_reader reader {};
    std::size_t ifd_offset = 0;
    if (!read_tiff_header(tiff, reader, ifd_offset)) return 0;

    // All positions below are counted from the TIFF header; `length` counts from the segment
    // start, which lies tiff_start bytes before it.
    const std::size_t tiff_length = length - tiff_start;
    if (ifd_offset + ifd_entry_count_size > tiff_length) return 0;
    std::size_t entries = reader.u16(ifd_offset);

    for (std::size_t p = ifd_offset + ifd_entry_count_size; entries > 0 && p + ifd_entry_size <= tiff_length;
         p += ifd_entry_size, --entries) {
        if (reader.u16(p) != tiff_orientation_tag) continue;
        std::uint8_t value = reader.low_byte(p + ifd_value_offset);
        return value >= min_orientation && value <= max_orientation ? value : 0;
    }
    return 0;
}

orientation_exif orientation_exif_segment(std::uint8_t orientation) {
    // Big-endian TIFF: header with IFD0 right behind it, one entry (Orientation, SHORT, one
    // value), no next IFD.
    constexpr std::uint8_t tiff_short = 3;
    const std::uint8_t tiff[] = {
        'M', 'M', 0x00, 0x2A, 0, 0, 0, 8,                                       // header, IFD0 at 8
        0, 1,                                                                   // one entry
        tiff_orientation_tag >> 8, tiff_orientation_tag & 0xFF, 0, tiff_short,  // tag, type
        0, 0, 0, 1,                                                             // one value
        0, orientation, 0, 0,                                                   // the value, padded
        0, 0, 0, 0,                                                             // no next IFD
    };
    static_assert(exif_signature_length + sizeof(tiff) == orientation_exif_length);
    orientation_exif data {};
    std::copy(std::begin(exif_signature), std::end(exif_signature), data.begin());
    std::copy(std::begin(tiff), std::end(tiff), data.begin() + exif_signature_length);
    return data;
}
