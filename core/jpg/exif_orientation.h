// Reads the orientation tag from the data of an Exif APP1 segment, and writes the smallest Exif
// segment that holds one. Pure functions over bytes: they own nothing, read only inside the
// segment, and never fail beyond reporting "none".
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>

// `data` is the segment's data ("Exif", two zero bytes, the TIFF header ...), `length` its
// length. Returns the Orientation tag (0x0112) of IFD0 when it holds 1..8, else 0 (no Exif
// signature, a segment shorter than 18 bytes, a malformed TIFF header, an IFD0 offset beyond
// 65535 or past the segment, no such tag in the entries that lie wholly inside the segment, or
// a value outside 1..8).
[[nodiscard]] std::uint8_t exif_orientation(const std::uint8_t* data, std::size_t length);

// The data of an Exif APP1 segment ("Exif", two zero bytes, a TIFF structure) holding only the
// Orientation tag with `orientation`: what keeps a picture upright where every other metadatum
// is stripped and its pixels cannot be turned exactly.
inline constexpr std::size_t orientation_exif_length = 32;
using orientation_exif = std::array<std::uint8_t, orientation_exif_length>;
[[nodiscard]] orientation_exif orientation_exif_segment(std::uint8_t orientation);
