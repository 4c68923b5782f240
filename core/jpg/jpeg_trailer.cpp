/*
 * Captures the bytes after a JPEG's image, together with what its multi-picture index and Exif
 * maker notes imply about them, then rebuilds a file from a new image plus those bytes.
 * read_trailer walks the source layout once and fills a jpeg_trailer with the source positions the
 * builders need. file_with_trailer refuses cases where an offset would go stale and moves index
 * entries to the new image size. new_file_bytes chooses between that result and the bare image.
 */
#include "core/jpg/jpeg_trailer.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "core/jpg/exif_maker_note.h"
#include "core/jpg/jpeg_constants.h"
#include "core/jpg/jpeg_layout.h"
#include "core/jpg/jpeg_markers.h"
#include "core/jpg/jpeg_mpf.h"

namespace {

using namespace jpeg_format;

// A JPEG file's first bytes: its start-of-image marker and the 0xFF of the next marker.
constexpr std::uint8_t image_start[] = {0xFF, 0xD8, 0xFF};

bool is_exif_part(const std::uint8_t* file, const jpeg_part& part) {
    return part.code == marker_app1 && is_exif_segment(file + part.data_offset, part.data_length);
}

// Bytes that only fill space: what some writers leave between the image and the end of a
// block, or behind a preview.
bool is_padding(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0x00 || b == 0xFF; });
}

// True when an entry other than the first image's points past the image of the source.
bool points_past_image(const mp_index& index, const mp_entry& e, std::size_t image_end, std::size_t size) {
    // Widening before the add keeps a large offset from wrapping. An offset of zero is skipped.
    // For example, header 30, offset 5000, image end 4000 and size 9000 give target 5030, which
    // lies inside the trailer.
    const std::uint64_t target = std::uint64_t {index.header} + e.offset;
    return e.offset != 0 && target >= image_end && target < size;
}

// True when `bytes` open with a start-of-image marker and the marker that follows it.
bool starts_with_image(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= sizeof(image_start) &&
           std::equal(std::begin(image_start), std::end(image_start), bytes.begin());
}

}  // namespace

jpeg_trailer read_trailer(const std::uint8_t* source, std::size_t size) {
    jpeg_trailer trailer;
    jpeg_layout layout;
    if (!read_jpeg_layout(source, size, layout)) {
        trailer.unknown = true;
        return trailer;
    }
    trailer.source_image_end = layout.image_end;
    const std::span<const std::uint8_t> rest(source + layout.image_end, size - layout.image_end);
    const std::optional<mp_index> index = find_mp_index(source, layout);
    if (index) {
        trailer.source_has_mpf = true;
        trailer.source_mpf_header = index->header;
    }
    bool referenced = false;
    bool other_frame = false;
    if (index) {
        for (const mp_entry& e : index->entries) {
            if (!points_past_image(*index, e, layout.image_end, size)) continue;
            referenced = true;
            other_frame = other_frame || is_multi_frame_image(e);
        }
    }
    // Bare padding is dropped only when no index entry points into it. When nothing is kept,
    // trailer.bytes stays empty.
    if (rest.empty() || (is_padding(rest) && !referenced)) return trailer;

    trailer.bytes.assign(rest.begin(), rest.end());
    // A trailer that opens with FF D8 FF counts as an image even when no index lists it.
    trailer.holds_image = referenced || starts_with_image(rest);
    trailer.holds_other_frame = other_frame;
    // The maker-note check gets where the segment's data after the Exif signature lies in the
    // file, and the trailer's range from image_end to size.
    for (const jpeg_part& part : layout.parts) {
        if (is_exif_part(source, part) &&
            maker_note_may_point_into(source + part.data_offset, part.data_length,
                                      part.data_offset + exif_signature_length, layout.image_end, size)) {
            trailer.pointing_exif.emplace_back(source + part.data_offset, source + part.data_offset + part.data_length);
        }
    }
    return trailer;
}

bool file_with_trailer(const jpeg_trailer& trailer, std::span<const std::uint8_t> image,
                       std::vector<std::uint8_t>& storage, std::span<const std::uint8_t>& file) {
    if (trailer.unknown) return false;
    // With nothing kept, file aliases the caller's image and storage is not touched.
    if (trailer.bytes.empty()) {
        file = image;
        return true;
    }
    jpeg_layout layout;
    // The new image must end exactly where its bytes end, so the trailer lands right behind its
    // end of image.
    if (!read_jpeg_layout(image.data(), image.size(), layout) || layout.image_end != image.size()) return false;
    for (const jpeg_part& part : layout.parts) {
        if (!is_exif_part(image.data(), part)) continue;
        const std::span<const std::uint8_t> data = image.subspan(part.data_offset, part.data_length);
        // A byte-for-byte match with a recorded segment means the new file would keep a maker note
        // that may point into the trailer, which now sits elsewhere.
        for (const std::vector<std::uint8_t>& pointing : trailer.pointing_exif) {
            if (std::equal(data.begin(), data.end(), pointing.begin(), pointing.end())) return false;
        }
    }

    storage.clear();
    storage.reserve(image.size() + trailer.bytes.size());
    storage.insert(storage.end(), image.begin(), image.end());
    storage.insert(storage.end(), trailer.bytes.begin(), trailer.bytes.end());
    // The index is searched in the combined buffer using the image's layout, which still fits
    // because the image sits at its start. If the new image has no index, the trailer is appended
    // with nothing moved.
    if (trailer.source_has_mpf) {
        const std::optional<mp_index> index = find_mp_index(storage.data(), layout);
        const image_move move {trailer.source_mpf_header, trailer.source_image_end, trailer.bytes.size(), image.size()};
        if (index && !move_mp_entries(storage.data(), *index, move)) return false;
    }
    file = storage;
    return true;
}

bool new_file_bytes(const jpeg_trailer& trailer, std::span<const std::uint8_t> image, bool image_alone_allowed,
                    std::vector<std::uint8_t>& file) {
    file.clear();
    std::vector<std::uint8_t> storage;
    std::span<const std::uint8_t> whole;
    const bool trailer_follows = file_with_trailer(trailer, image, storage, whole);
    if (!trailer_follows && !image_alone_allowed) return false;
    // The storage may hold a half-made file where the trailer could not follow.
    if (trailer_follows && whole.data() == storage.data()) {
        file = std::move(storage);
    } else {
        file.assign(image.begin(), image.end());
    }
    return true;
}
