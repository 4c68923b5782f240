// The multi-picture index (MPF) of a JPEG file: an APP2 segment ("MPF", a zero byte, then a
// TIFF structure) whose index directory lists the images the file holds, each with its size and
// its offset counted from the segment's TIFF header. The first image is the file's own (offset
// 0); the others (a gain map, a depth map, a second view) follow the end of the first image.
// Finds the index and moves its entries when the first image changes size. Pure work on bytes
// the caller owns; prints and throws nothing but std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/jpg/jpeg_layout.h"

// One image of the index.
struct mp_entry {
    std::size_t at;            // where the entry's 16 bytes lie in the file
    std::uint32_t attributes;  // flags, data format and, in the low 24 bits, the image's type
    std::uint32_t size;        // bytes of the image
    std::uint32_t offset;      // from the TIFF header; 0 for the first image
};

// True for an image the index lists as a frame of a multi-frame image: a panorama's frame, the
// other view of a stereo pair (disparity), a frame of a multi-angle series. Such frames show one
// scene together and share one size; previews, large thumbnails and images of undefined type
// (gain maps, depth maps) are not frames.
[[nodiscard]] bool is_multi_frame_image(const mp_entry& entry);

struct mp_index {
    std::size_t header;  // where the TIFF header lies in the file: the base of the offsets
    bool little_endian;
    std::vector<mp_entry> entries;
};

// The index of the first MPF segment of the image laid out in `layout`, or nothing when there
// is none or its structure cannot be read within the segment.
[[nodiscard]] std::optional<mp_index> find_mp_index(const std::uint8_t* file, const jpeg_layout& layout);

// Where things moved: the first image ended at `old_image_end` and its index header lay at
// `old_header`; in the new file the image ends at `new_image_end`, and data after the image
// (of `old_trailer_size` bytes) follows it unchanged.
struct image_move {
    std::size_t old_header;
    std::size_t old_image_end;
    std::size_t old_trailer_size;
    std::size_t new_image_end;
};

// Rewrites the entries of `index` in `file` (the new file, where `index` was found) for
// `move`: the first image's size becomes the new image's, and an offset into the old trailer
// points to the same byte of the new one. False when an entry points into the old first image
// (other than the first image itself): that cannot be kept valid. An entry beyond the old
// file's end stays as it was.
[[nodiscard]] bool move_mp_entries(std::uint8_t* file, const mp_index& index, const image_move& move);
