// Numbers of the JPEG format and limits of the JPEG optimiser, in one place. Marker codes are
// the second byte of a marker (the first is always 0xFF).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/exif/tiff_orientation.h"

namespace jpeg_format {

inline constexpr int marker_app0 = 0xE0;
inline constexpr int marker_app1 = 0xE1;   // Exif, XMP
inline constexpr int marker_app2 = 0xE2;   // ICC profile chunks
inline constexpr int marker_app14 = 0xEE;  // Adobe: colour transform of the components
inline constexpr int marker_app15 = 0xEF;
inline constexpr int marker_com = 0xFE;    // comment
inline constexpr int app_marker_count = marker_app15 - marker_app0 + 1;

// A marker segment's length field counts itself, so at most 65533 data bytes follow; asking the
// library to save up to 0xFFFF bytes keeps every segment whole.
inline constexpr unsigned max_saved_marker_length = 0xFFFF;

// JFIF APP0: "JFIF" and a zero byte, then version, density and thumbnail.
inline constexpr std::uint8_t jfif_signature[] = {'J', 'F', 'I', 'F', 0};

// Exif APP1: "Exif", two zero bytes, then a TIFF header.
inline constexpr std::uint8_t exif_signature[] = {'E', 'x', 'i', 'f', 0, 0};
inline constexpr std::size_t exif_signature_length = sizeof(exif_signature);
// The smallest Exif segment worth reading: the signature and the smallest TIFF structure that
// core/exif reads.
inline constexpr std::size_t min_exif_segment_length = 18;
using exif_tiff::max_orientation;

// ICC APP2: "ICC_PROFILE" and a zero byte, then the chunk's place; a segment of 12 bytes or less
// carries no profile data. A segment is taken as a profile chunk by its first three letters.
inline constexpr std::uint8_t icc_signature_start[] = {'I', 'C', 'C'};
inline constexpr std::size_t icc_header_length = 12;
// The full ICC signature, followed by the chunk's sequence number (from 1) and the chunk count.
inline constexpr std::uint8_t icc_signature[] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
static_assert(sizeof(icc_signature) == icc_header_length);
inline constexpr std::size_t icc_chunk_header_length = icc_header_length + 2;
inline constexpr std::size_t max_icc_chunks = 255;

// Multi-picture index APP2: "MPF" and a zero byte, then a TIFF structure listing the images of
// the file; the images after the first follow the end of the first image.
inline constexpr std::uint8_t mpf_signature[] = {'M', 'P', 'F', 0};

// XMP APP1 segments: the namespace name and a zero byte, then the packet (standard XMP) or a
// 40-byte portion header and a portion of the extended packet.
inline constexpr char xmp_namespace[] = "http://ns.adobe.com/xap/1.0/";
inline constexpr char extended_xmp_namespace[] = "http://ns.adobe.com/xmp/extension/";
inline constexpr std::size_t xmp_header_length = sizeof(xmp_namespace);                    // 29
inline constexpr std::size_t extended_xmp_header_length = sizeof(extended_xmp_namespace);  // 35
static_assert(xmp_header_length == 29 && extended_xmp_header_length == 35);

// Adobe APP14: "Adobe", version, two flag words, then the colour-transform byte (0 none: RGB or
// CMYK coding; 1 YCbCr; 2 YCCK).
inline constexpr std::uint8_t adobe_signature[] = {'A', 'd', 'o', 'b', 'e'};
inline constexpr std::size_t adobe_transform_offset = 11;
inline constexpr std::uint8_t adobe_transform_ycbcr = 1;

// A segment's 16-bit length counts itself: at most this many data bytes follow the length.
inline constexpr std::size_t max_segment_data_length = 0xFFFF - 2;

}  // namespace jpeg_format

namespace jpeg_limits {

// A declared image larger than this is refused before any buffer is sized by it. 2^28 pixels
// (16384 x 16384) holds every camera and panorama image in use; a 400-byte hostile header can
// otherwise declare 65535 x 65535 and make the library size its buffers for 4.3 gigapixels.
inline constexpr std::uint64_t max_pixels = std::uint64_t {1} << 28;

// Memory the library may take for its whole-image coefficient buffers (the transform's
// workspace included). 2 GiB holds a 4:4:4 colour image of max_pixels with 8 bytes to spare per
// pixel; the library refuses with an error beyond it instead of asking the system for more.
inline constexpr long max_buffer_memory = 2L << 30;

// Progressive files need a few to a few dozen scans; every further scan of a large image is a
// full pass over its blocks, so a file of many tiny scans could keep a worker busy for hours.
inline constexpr int max_scans = 500;

}  // namespace jpeg_limits
