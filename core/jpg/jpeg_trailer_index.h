// The segments that say what a JPEG file carries after its image and where it lies: the XMP
// packet of a motion photo or a gain-map file (a container directory listing the items behind
// the image with their lengths, a motion photo's video, the gain map's version), the ISO
// 21496-1 gain-map metadata, and the multi-picture index (core/jpg/jpeg_mpf.h). That data and
// these segments belong together: where a road keeps the one it keeps the others, whatever the
// strip level keeps otherwise, or no reader finds the data any more. Their contents need no
// change when only the image in front moves: the container's lengths are those of the items
// behind it, which go over unchanged. Pure functions over one segment's data; own nothing,
// read only inside the segment, print and throw nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// True for the data of a standard XMP APP1 segment (the XMP namespace and a zero byte, then
// the packet).
[[nodiscard]] bool is_xmp_segment(const std::uint8_t* data, std::size_t length);

// True for the data of an extended XMP APP1 segment (the extension namespace and a zero byte,
// then a portion of the extended packet).
[[nodiscard]] bool is_extended_xmp_segment(const std::uint8_t* data, std::size_t length);

// True for the data of an XMP APP1 segment whose packet describes data after the image: it
// declares the container namespace (a directory of the file's items, each trailing one with
// its length), the gain-map namespace, or the camera namespace with a motion photo's
// properties (MotionPhoto, or MicroVideo with its offset from the end of the file).
[[nodiscard]] bool xmp_names_trailing_data(const std::uint8_t* data, std::size_t length);

// True for the data of an APP2 segment of ISO 21496-1 gain-map metadata (its URN and a zero
// byte, then the version or the gain map's parameters).
[[nodiscard]] bool is_gain_map_metadata(const std::uint8_t* data, std::size_t length);
