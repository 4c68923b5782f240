// The records a PNG or APNG file may give its orientation in (eXIf chunks, "Raw profile type
// exif" texts, XMP packets), read as the readers that turn pictures by them take them, and what
// a new file keeps of them so that each of those readers still turns the picture as it did. The
// readers, as files made for the purpose show them (Pillow 9, ImageMagick 6, exiftool 12):
//
// - Pillow takes the last eXIf, or without one the last raw Exif text, and where that holds no
//   orientation, the digit its pattern finds in the last XMP packet. It reads the chunks behind
//   the image data only where no eXIf stands in front of it, and, in an animation, none behind
//   the first frame.
// - ImageMagick takes the last raw Exif text of type tEXt or zTXt, wherever it stands, and turns
//   by it only where "Exif\0\0" stands in front of its structure; it reads no eXIf and no XMP.
// - exiftool takes the first orientation in file order: eXIf, raw Exif text or XMP alike. It may
//   pass over an eXIf behind an Exif it read already; where that decides, its reading is unknown.
//
// Pillow and exiftool pass over an Exif entry of a format they do not know and read on;
// ImageMagick stops at one, and at one of the IFD format (see tiff_orientation.h). No reader
// finds anything in an eXIf of no bytes.
//
// Readers that differ on a record make stripping it risky: the new file keeps, of each record
// one of them decides by, that record with the orientation alone (an Exif that turns nothing,
// or holds no orientation, included), and the file is left as it is wherever no such file reads
// alike. Pure functions over bytes and records; they own only what they return and never print
// or throw but std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

enum class orientation_source : std::uint8_t { exif_chunk, exif_text, xmp_text };
// Where a record stands: in front of the image data, behind it, or behind the first frame of an
// animation (before its next frame control).
enum class orientation_place : std::uint8_t { before_data, after_data, past_first_frame };

struct orientation_record {
    orientation_source source;
    orientation_place place;
    std::size_t offset;  // of its chunk in the file read, and so its order
    // The Orientation its Exif holds, 1 for a value outside 1..8 (found, and turning nothing);
    // for XMP, the digit XMP readers take (1 for 0 or 9). Nothing where it holds none.
    std::optional<std::uint8_t> orientation;
    // XMP: Pillow's pattern finds that digit. Raw Exif text: "Exif\0\0" in front of the
    // structure, and whether it is an iTXt chunk.
    bool found_by_pattern = false;
    bool signature = false;
    bool international = false;
    // The chunk says nothing but its orientation and is no longer than the one this engine
    // would write: it can stay as it is.
    bool alone = false;
    // False where readers may read the record otherwise than told here (damaged, past a cap,
    // in a form readers read differently): no new file can be judged to read alike.
    bool read_alike = true;
};

// Every record of `file` in file order.
[[nodiscard]] std::vector<orientation_record> read_orientation_records(std::span<const unsigned char> file);

// Where a new file's chunks behind its image data stand for the readers: `file` is an
// animation whose first frame a later one follows (past_first_frame), or not (after_data).
[[nodiscard]] orientation_place late_place_of(std::span<const unsigned char> file);

// The data of an iTXt chunk "XML:com.adobe.xmp" whose packet holds tiff:Orientation `digit`
// alone (or nothing), where Pillow's pattern finds it or not as `found_by_pattern` says.
[[nodiscard]] std::vector<unsigned char> xmp_text_data(std::optional<std::uint8_t> digit, bool found_by_pattern);

// One record a new file keeps below "-nostrip".
struct kept_orientation {
    orientation_record record;  // as written: its orientation, form and place
};

struct orientation_plan {
    bool keepable = true;  // false: no new file reads alike; the input must stay as it is
    std::vector<kept_orientation> kept;
};

// What a new file keeps of `records` (the input's, in file order). `keeps_all` ("-nostrip")
// keeps every chunk, an eXIf behind the image data moved in front of it: the plan keeps nothing
// of its own and only judges that move. Below it the plan lists the records to keep, in front
// of the image data where every reader still reads alike, else where they stood (`late_place`
// saying what that is in the new file), and keeps none where no reader turns the picture.
[[nodiscard]] orientation_plan plan_orientation(std::span<const orientation_record> records, bool keeps_all,
                                                orientation_place late_place);
