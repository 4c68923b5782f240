// Reads the orientation tag from the data of an Exif APP1 segment. Pure function over bytes: it
// owns nothing, reads only inside the segment, and never fails beyond reporting "none".
#pragma once

#include <cstddef>
#include <cstdint>

// `data` is the segment's data ("Exif", two zero bytes, the TIFF header ...), `length` its
// length. Returns the Orientation tag (0x0112) of IFD0 when it holds 1..8, else 0 (no Exif
// signature, a segment shorter than 18 bytes, a malformed TIFF header, an IFD0 offset beyond
// 65535 or past the segment, no such tag in the entries that lie wholly inside the segment, or
// a value outside 1..8).
[[nodiscard]] std::uint8_t exif_orientation(const std::uint8_t* data, std::size_t length);
