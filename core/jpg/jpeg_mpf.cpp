/*
 * Reads the multi-picture index from the first APP2 segment carrying the MPF signature, and
 * rewrites its entries once the first image has been re-encoded. find_mp_index turns the entry
 * list of the TIFF's first directory into mp_entry records holding each entry's absolute position
 * in the file. move_mp_entries then patches the 32-bit size and offset fields in place, in the
 * byte order the index recorded. The index passed to move_mp_entries must have been found in the
 * file it writes into, since the stored positions are absolute.
 */
#include "core/jpg/jpeg_mpf.h"

#include <limits>

#include "core/jpg/jpeg_constants.h"
#include "core/jpg/jpeg_markers.h"
#include "core/exif/tiff_view.h"

namespace {

using namespace jpeg_format;

constexpr std::uint16_t mp_entry_tag = 0xB002;  // the list of images, 16 bytes each
constexpr std::uint16_t type_undefined = 7;
// An entry: image attributes, size, offset (32 bits each), two dependent-image numbers.
constexpr std::size_t mp_entry_size = 16;
constexpr std::size_t mp_attribute_field = 0;
constexpr std::size_t mp_size_field = 4;
constexpr std::size_t mp_offset_field = 8;
// The image's type: the low 24 bits of its attributes.
constexpr std::uint32_t mp_type_mask = 0x00FFFFFF;
constexpr std::uint32_t mp_type_panorama = 0x020001;
constexpr std::uint32_t mp_type_disparity = 0x020002;
constexpr std::uint32_t mp_type_multi_angle = 0x020003;

}  // namespace

std::optional<mp_index> find_mp_index(const std::uint8_t* file, const jpeg_layout& layout) {
    for (const jpeg_part& part : layout.parts) {
        if (part.code != marker_app2 || !is_mpf_segment(file + part.data_offset, part.data_length)) continue;
        // Only the first MPF segment is the file's index; the images it lists carry their own.
        const std::size_t header = part.data_offset + sizeof(mpf_signature);
        std::optional<tiff_view> tiff = tiff_view::open(file + header, part.data_length - sizeof(mpf_signature));
        if (!tiff) return std::nullopt;
        std::optional<tiff_entry> list = tiff->find(tiff->first_directory(), mp_entry_tag);
        // The list must be of undefined type, hold whole 16-byte entries and lie inside the
        // segment, so every u32 read below stays in bounds. A malformed list drops the whole index
        // rather than falling through to a later MPF segment.
        if (!list || list->type != type_undefined || list->count == 0 || list->count % mp_entry_size != 0 ||
            !tiff->holds(list->value, list->count)) {
            return std::nullopt;
        }
        // Positions are made absolute (the TIFF header plus the entry's offset within it), so the
        // fields can be patched later without reopening the TIFF view.
        mp_index index {header, tiff->little_endian(), {}};
        for (std::size_t at = list->value; at < std::size_t {list->value} + list->count; at += mp_entry_size) {
            index.entries.push_back({header + at, tiff->u32(at + mp_attribute_field), tiff->u32(at + mp_size_field),
                                     tiff->u32(at + mp_offset_field)});
        }
        return index;
    }
    return std::nullopt;
}

bool is_multi_frame_image(const mp_entry& entry) {
    const std::uint32_t type = entry.attributes & mp_type_mask;
    return type == mp_type_panorama || type == mp_type_disparity || type == mp_type_multi_angle;
}

bool move_mp_entries(std::uint8_t* file, const mp_index& index, const image_move& move) {
    constexpr std::uint64_t max_field = std::numeric_limits<std::uint32_t>::max();
    for (const mp_entry& entry : index.entries) {
        if (entry.offset == 0) {
            // The first image's size is the new image's end, counted from the file's start; an end
            // beyond the 32-bit field cannot be recorded.
            if (move.new_image_end > max_field) return false;
            tiff_view::put_u32(file + entry.at + mp_size_field, static_cast<std::uint32_t>(move.new_image_end),
                               index.little_endian);
            continue;
        }
        const std::uint64_t target = std::uint64_t {move.old_header} + entry.offset;
        if (target < move.old_image_end) return false;
        // Targets past the old trailer are left exactly as they were.
        if (target >= std::uint64_t {move.old_image_end} + move.old_trailer_size) continue;
        // Keeps the byte's distance into the trailer and rebases it on the new header. Example:
        // old header 30, offset 970 gives target 1000; the old image ended at 900 and the new one
        // ends at 700, with the header still at 30, so the field becomes 1000 - 900 + 700 - 30 =
        // 770.
        const std::uint64_t moved = target - move.old_image_end + move.new_image_end - index.header;
        if (moved > max_field) return false;
        tiff_view::put_u32(file + entry.at + mp_offset_field, static_cast<std::uint32_t>(moved), index.little_endian);
    }
    return true;
}
