// Which of a source's marker segments the lossless transcode carries into its output, by strip
// level, and what kind of segment one is. Pure decisions over one segment's code and data; the
// caller saves and writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/jpg/jpeg_colour_coding.h"

struct marker_policy {
    std::uint8_t strip_level;  // 0 keep all, 1 default, 2 strip
    bool keep_exif;            // level 1: the Exif segment with its orientation
    bool keep_icc;             // levels 1 and 2: the ICC profile chunks (at level 2 only for a
                               // profile that does not show the pixels as sRGB does)
    // Level 2: the Adobe segment, when the output's colour space is not the one decoders
    // assume without it (RGB or CMYK coding rather than YCbCr or grey).
    bool keep_colour_transform;
    // Level 1: the data after the image goes along, and with it the segments that say what it
    // is and where it lies (core/jpg/jpeg_trailer_index.h): an XMP packet that names it, the
    // gain-map metadata; with `keep_xmp_extension` the extended XMP as well, whose main packet
    // is such a packet (found over all the segments first: a portion may come before it).
    bool keep_trailer_index = false;
    bool keep_xmp_extension = false;
    // Levels 1 and 2: the JFIF header, where decoders would read the components otherwise
    // without it (an Adobe segment or component numbers that say RGB, on YCbCr data).
    bool keep_jfif = false;
};

// True when the segment with marker code `code` (0xE0..0xEF, 0xFE) and `length` bytes of data
// goes into the output:
//   level 0: every segment;
//   level 1: the Exif APP1 with an Orientation tag 1..8 when keep_exif, ICC APP2 chunks when
//            keep_icc, the multi-picture index (APP2 "MPF"), which the data after the image
//            needs, every APP14, and with keep_trailer_index the other segments that index that
//            data; nothing else (JFIF, other XMP, comments, other APPn);
//   level 2: the APP14 when keep_colour_transform, ICC APP2 chunks when keep_icc, nothing else.
[[nodiscard]] bool marker_kept(int code, const std::uint8_t* data, std::size_t length, const marker_policy& policy);

// The choice over a file's segments, met one by one in file order: marker_kept's, except that
// below level 0 only the first Exif segment can go over. That one is the file's, the one the
// orientation was read from; a second one may hold another camera's data (GPS among it) that no
// viewer reads and that the level would drop from the first. Plain data: safe to keep in a
// frame that a library error jumps out of.
class marker_selection {
public:
    explicit marker_selection(const marker_policy& policy) : policy_(policy) {}
    [[nodiscard]] bool kept(int code, const std::uint8_t* data, std::size_t length);

private:
    marker_policy policy_;
    bool exif_seen_ = false;
};

// True for the data of an Exif APP1 segment: "Exif" and two zero bytes, then something. The
// first APP1 segment that is one holds the file's Exif, wherever it sits among the others.
[[nodiscard]] bool is_exif_segment(const std::uint8_t* data, std::size_t length);

// True for the data of a multi-picture index APP2 segment: "MPF" and a zero byte.
[[nodiscard]] bool is_mpf_segment(const std::uint8_t* data, std::size_t length);

// One segment of a source as the policy below walks them: its marker code and its data.
struct marker_segment {
    int code;
    const std::uint8_t* data;
    std::size_t length;
};

// `policy` with what keeps the colours: where the segments it keeps of `segments` (the source's,
// in file order) would have a decoder read the components of `frame` otherwise than as `coding`
// (the coding the source is read in), it keeps the segment that decides that reading too: the
// JFIF header, which decoders go by before anything else, or else the Adobe segment. The
// source's own reading then holds by construction, whatever the segments and numbers say.
[[nodiscard]] marker_policy keeping_colour_coding(marker_policy policy, std::span<const marker_segment> segments,
                                                  const frame_components& frame, J_COLOR_SPACE coding);
