#include "core/jpg/exif_maker_note.h"

#include <cstring>
#include <optional>

#include "core/jpg/jpeg_constants.h"
#include "core/exif/tiff_view.h"

namespace {

using namespace jpeg_format;

constexpr std::uint16_t exif_directory_tag = 0x8769;  // IFD0's pointer to the Exif directory
constexpr std::uint16_t maker_note_tag = 0x927C;
constexpr std::size_t inline_value_size = 4;  // values up to 4 bytes sit in the entry itself

// Bytes of one value of each TIFF field type (1 BYTE .. 13 IFD); 0 marks a type that does not
// exist, which no maker note laid out as a directory holds.
constexpr std::uint8_t type_sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
constexpr std::uint16_t type_long = 4;
constexpr std::uint16_t type_slong = 9;
constexpr std::uint16_t type_ifd = 13;

bool lands_in(std::uint64_t base, std::uint32_t value, std::size_t begin, std::size_t end) {
    const std::uint64_t target = base + value;
    return target >= begin && target < end;
}

// True unless every entry of the maker note at `note` (a plain directory at its start) is read
// and none points into [begin, end) from either base.
bool note_may_point_into(const tiff_view& note, std::uint64_t tiff_base, std::uint64_t note_base, std::size_t begin,
                         std::size_t end) {
    std::optional<std::vector<tiff_entry>> entries = note.directory(0);
    if (!entries) return true;
    for (const tiff_entry& e : *entries) {
        if (e.type >= std::size(type_sizes) || type_sizes[e.type] == 0) return true;
        const std::uint64_t bytes = std::uint64_t {type_sizes[e.type]} * e.count;
        // An offset to the data of a long value, or a single number that may be an offset (a
        // preview's start is stored as one LONG).
        const bool may_be_offset =
            bytes > inline_value_size || (e.count == 1 && (e.type == type_long || e.type == type_slong || e.type == type_ifd));
        if (may_be_offset && (lands_in(tiff_base, e.value, begin, end) || lands_in(note_base, e.value, begin, end))) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool maker_note_may_point_into(const std::uint8_t* data, std::size_t length, std::size_t tiff_position,
                               std::size_t begin, std::size_t end) {
    if (data == nullptr || length <= exif_signature_length ||
        std::memcmp(data, exif_signature, exif_signature_length) != 0) {
        return false;
    }
    std::optional<tiff_view> tiff = tiff_view::open(data + exif_signature_length, length - exif_signature_length);
    if (!tiff) return false;
    std::optional<tiff_entry> exif_directory = tiff->find(tiff->first_directory(), exif_directory_tag);
    if (!exif_directory) return false;
    std::optional<tiff_entry> note = tiff->find(exif_directory->value, maker_note_tag);
    if (!note) return false;
    // A note of up to 4 bytes sits in its entry and can hold no directory.
    if (note->count <= inline_value_size) return false;
    if (!tiff->holds(note->value, note->count)) return true;
    const tiff_view note_view = tiff_view::with_order(data + exif_signature_length + note->value, note->count,
                                                      tiff->little_endian());
    return note_may_point_into(note_view, tiff_position, std::uint64_t {tiff_position} + note->value, begin, end);
}
