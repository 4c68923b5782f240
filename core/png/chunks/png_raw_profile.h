// The Exif that older image tools keep in a PNG text chunk rather than in an eXIf chunk: a tEXt,
// zTXt or iTXt chunk of the keyword "Raw profile type exif" whose text is the profile in
// ImageMagick's raw-profile form, a newline, the profile's name, a newline, its byte count
// right-aligned in 8 columns, a newline, then its bytes as hex digits in lines of 72. Readers
// that honour it (Pillow, exiftool, ImageMagick) show the picture by its orientation. Reads the
// chunk's data only; inflates compressed text under a cap; never prints or throws but
// std::bad_alloc.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/png/chunks/png_chunk_walk.h"

// An Exif read from a camera's JPEG holds at most 64 KiB; a text of this many characters holds
// eight times as much and is still read in a moment. Longer texts are not read.
inline constexpr std::size_t max_raw_profile_text = std::size_t{1} << 20;

// True for a tEXt, zTXt or iTXt chunk of the keyword "Raw profile type exif".
[[nodiscard]] bool is_raw_exif_text(const png_chunk& chunk);

// The Exif TIFF structure such a chunk holds, without the "Exif\0\0" that may stand in front of
// it (readers take it either way). Its lines from the fourth on are the bytes, read as Pillow
// reads them: hex digits, upper or lower case, with whitespace between bytes; the name and the
// byte count are not judged, nor what the bytes hold (the Exif reader's part). Empty when the
// chunk is not such a text, or is malformed: a compression it does not name, a stream that
// does not inflate or inflates past the cap, a text longer than the cap or of fewer than four
// lines, a character that is neither a hex digit nor whitespace between bytes, or an odd
// number of digits.
[[nodiscard]] std::optional<std::vector<unsigned char>> raw_exif_structure(const png_chunk& chunk);

// The data of a tEXt chunk of that keyword whose text holds `tiff` (an Exif TIFF structure)
// behind "Exif\0\0", in the form ImageMagick writes, so that readers which take the Exif of
// such a text, and no eXIf chunk, still find it.
[[nodiscard]] std::vector<unsigned char> raw_exif_text_data(std::span<const unsigned char> tiff);
