// Data a JPEG file carries after the end of its image: a camera's preview, the further images of
// a multi-picture file (a gain map, a depth map), a phone's motion video, or bytes a program
// appended. Where metadata are kept (every level but "strip all") it is the user's: a road that
// rewrites the image copies it behind the new image, and moves the multi-picture index, whose
// offsets count from inside the image, with it. Where a pointer into it cannot be kept valid
// (a maker note that may hold one), the file must stay as it is. Padding of zero or 0xFF bytes
// that nothing points into is not kept. Holds a copy of the trailer for the time of one road;
// prints nothing, throws nothing but std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct jpeg_trailer {
    std::vector<std::uint8_t> bytes;  // what follows the source's image; empty when none is kept
    std::size_t source_image_end = 0;
    std::size_t source_mpf_header = 0;  // where the source's index header lay (with `source_has_mpf`)
    bool source_has_mpf = false;
    // Exif segments (their data) whose maker notes may point into the trailer: a new file that
    // keeps one of them beside the trailer would point elsewhere.
    std::vector<std::vector<std::uint8_t>> pointing_exif;
    // The source's layout could not be read: nothing is known of what follows its image.
    bool unknown = false;
    // The kept data holds a picture of its own that belongs to this one's pixels as they are
    // stored: an image the index lists (a gain map, a depth map, a second view), or a JPEG right
    // behind the image (a gain map that only an XMP container lists, a camera's preview). Such a
    // picture goes over unchanged, so the image in front may not be turned apart from it.
    bool holds_image = false;
    // The kept data holds another frame of the same scene as this image (the other view of a
    // stereo pair, a panorama's or a multi-angle series' next frame), which the index lists and
    // which must keep this image's size.
    bool holds_other_frame = false;
};

// What follows the image of the whole file `source`.
[[nodiscard]] jpeg_trailer read_trailer(const std::uint8_t* source, std::size_t size);

// The bytes to write for a road's new `image` (one whole JPEG): the image itself when there is
// no trailer, else the image followed by the trailer, with its multi-picture index moved, put
// together in `storage`. False when the source must stay as it is: its layout is unknown, the
// image keeps an Exif segment whose maker note may point into the trailer, or an index entry
// points into the old image.
[[nodiscard]] bool file_with_trailer(const jpeg_trailer& trailer, std::span<const std::uint8_t> image,
                                     std::vector<std::uint8_t>& storage, std::span<const std::uint8_t>& file);

// The bytes a road writes for its new `image`, into `file`: as `file_with_trailer` puts them
// together, or where the data after the image cannot go along, the image alone when
// `image_alone_allowed` (a preview shows the image so); else nothing: false, `file` empty.
[[nodiscard]] bool new_file_bytes(const jpeg_trailer& trailer, std::span<const std::uint8_t> image,
                                  bool image_alone_allowed, std::vector<std::uint8_t>& file);
