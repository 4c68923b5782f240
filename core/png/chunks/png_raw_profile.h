// The Exif that older image tools keep in a PNG text chunk rather than in an eXIf chunk: a tEXt,
// zTXt or iTXt chunk of the keyword "Raw profile type exif" whose text is the profile in
// ImageMagick's raw-profile form, a newline, the profile's name, a newline, its byte count
// right-aligned in 8 columns, a newline, then its bytes as hex digits in lines of 72. Readers
// that honour it (Pillow, exiftool, ImageMagick) show the picture by its orientation, though
// not alike: ImageMagick reads tEXt and zTXt only, finds the orientation only behind "Exif\0\0",
// reads as many bytes as the count says and lower-case digits only; Pillow reads every digit
// after the third line. Reads the chunk's data only; inflates compressed text under a cap;
// never prints or throws but std::bad_alloc.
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
// True for one whose keyword is that in other upper and lower case letters, which exiftool
// reads and Pillow and ImageMagick do not.
[[nodiscard]] bool is_raw_exif_text_but_for_case(const png_chunk& chunk);

// How such a text is written: what decides which readers read its orientation.
struct raw_exif_form {
    bool signature = true;       // "Exif\0\0" in front of the structure (ImageMagick reads only such)
    bool international = false;  // an iTXt chunk (ImageMagick reads none)
};

struct raw_exif {
    std::vector<unsigned char> tiff;  // the Exif TIFF structure, without the "Exif\0\0"
    raw_exif_form form;
    // In ImageMagick's own form (the first line empty, a count of decimal digits, then only
    // lower-case digits and line breaks, exactly two per byte counted), and no language tag:
    // every reader reads these very bytes from it. Pillow also reads other forms, which other
    // readers read otherwise or not at all.
    bool read_alike = false;
};

// The Exif such a chunk holds, as Pillow reads it: the lines from the fourth on, hex digits,
// upper or lower case, with whitespace between bytes; the name and the byte count are not
// judged, nor what the bytes hold (the Exif reader's part). Empty when the chunk is not such a
// text, or is malformed: a compression it does not name, a stream that does not inflate or
// inflates past the cap, a text longer than the cap or of fewer than four lines, a character
// that is neither a hex digit nor whitespace between bytes, or an odd number of digits.
[[nodiscard]] std::optional<raw_exif> raw_exif_structure(const png_chunk& chunk);

// The data of a chunk of that keyword in `form` (a tEXt chunk, or an iTXt chunk without a
// language tag) whose text holds `tiff` (an Exif TIFF structure), in the form ImageMagick
// writes.
[[nodiscard]] std::vector<unsigned char> raw_exif_text_data(std::span<const unsigned char> tiff,
                                                            raw_exif_form form = {});
