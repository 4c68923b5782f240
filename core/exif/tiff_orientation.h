// The Orientation tag of an Exif TIFF structure: read from IFD0, and the smallest structure that
// holds it. An Exif APP1 segment of a JPEG file is a signature followed by such a structure, a
// PNG eXIf chunk is the structure alone; both roads keep a picture upright with it where every
// other metadatum is stripped. Pure functions over bytes: they own nothing, read only inside the
// bytes given, and never fail beyond reporting "none".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace exif_tiff {

inline constexpr std::uint16_t orientation_tag = 0x0112;
inline constexpr std::uint8_t min_orientation = 1;
inline constexpr std::uint8_t max_orientation = 8;
// Orientation 1 shows the pixels as they are; every later one turns or mirrors them.
inline constexpr std::uint8_t first_turning_orientation = 2;

// The Orientation tag of IFD0 when it holds 1..8, else 0: a structure shorter than 12 bytes, a
// header that is neither "II*\0" nor "MM\0*", an IFD0 offset beyond 65535 or past the end, no
// such tag among the entries that lie wholly inside, or a value outside 1..8.
[[nodiscard]] std::uint8_t read_orientation(const std::uint8_t* tiff, std::size_t length);

// The Orientation tag as readers that read a whole IFD0 find it (Pillow, exiftool). They take
// one SHORT, in range or not, over every later source of an orientation, and turn the picture
// only by 2..8. Both pass over an entry of a format neither knows (0, or past the TIFF and Exif
// types) and read on. Where the tag has another type or count, stands twice, or shares IFD0
// with an entry whose data lies outside the structure (Pillow stops reading at such an entry,
// exiftool does not) or of a type only one of them knows, where the directory runs past the end,
// opens with an entry of an unknown format (exiftool then reads none of it) or holds more than
// exiftool reads past, they read it each their own way.
enum class tag_found : std::uint8_t { none, plain, read_otherwise };
struct found_orientation {
    tag_found found = tag_found::none;
    std::uint16_t value = 0;  // of a plain tag
    // A plain tag behind an entry of a format ImageMagick stops reading at (0, or past DOUBLE):
    // where ImageMagick reads the structure, it finds no orientation.
    bool cut_short = false;
};
[[nodiscard]] found_orientation find_orientation_tag(const std::uint8_t* tiff, std::size_t length);

// A big-endian structure holding only the Orientation tag with `orientation`.
inline constexpr std::size_t orientation_structure_length = 26;
using orientation_structure = std::array<std::uint8_t, orientation_structure_length>;
[[nodiscard]] orientation_structure orientation_only(std::uint8_t orientation);

// A big-endian structure whose IFD0 holds no entry: an Exif that readers find, and find no
// orientation in.
inline constexpr std::size_t empty_structure_length = 14;
using empty_structure = std::array<std::uint8_t, empty_structure_length>;
[[nodiscard]] empty_structure without_orientation();

}  // namespace exif_tiff
