// Where the parts of a JPEG file lie, found by walking its markers without decoding anything:
// the start of the image, each marker segment (APPn, comments, tables, frame and scan headers),
// the entropy-coded data behind each scan header, the end of the image, and whatever the file
// carries after it. The roads that copy parts of a source byte for byte (the strip fallback, the
// data after the image) read their places from here. Pure work on bytes the caller owns;
// allocates only the list of parts, prints and throws nothing but std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One part of the image, from its first byte (fill bytes 0xFF in front of a marker belong to
// the marker that follows them) to the first byte of the next part, so that the parts of a
// layout cover [0, image_end) without gap. A scan header's part runs on over its entropy-coded
// data up to the next marker.
struct jpeg_part {
    std::uint8_t code;           // the marker code (second byte of the marker)
    std::size_t offset;          // first byte of the part
    std::size_t length;          // bytes of the part
    std::size_t data_offset;     // first byte of the segment's data (behind its length field)
    std::size_t data_length;     // bytes of segment data; 0 for markers without a segment
};

struct jpeg_layout {
    std::vector<jpeg_part> parts;  // SOI first, EOI last
    std::size_t image_end = 0;     // one past the EOI marker: where data after the image begins
};

// Walks `data` from its start-of-image marker to its end-of-image marker. False for anything
// the walk cannot place exactly: no SOI at the start, bytes between segments that are not a
// marker, a segment whose length runs past the end, a second SOI, or no EOI before the end.
[[nodiscard]] bool read_jpeg_layout(const std::uint8_t* data, std::size_t size, jpeg_layout& layout);

// True for the APPn (0xE0..0xEF) and comment (0xFE) codes: the segments that hold metadata
// rather than the image.
[[nodiscard]] bool is_metadata_code(std::uint8_t code);
