// Whether the maker note of an Exif segment may point outside the segment, into data the file
// carries after its image (some cameras keep their preview there and its place in the maker
// note, counted from the Exif segment's TIFF header). Such a pointer cannot follow the data when
// the image before it changes size, and a maker note's layout belongs to its maker: only a note
// laid out as a plain directory can be read, and any other is taken to point anywhere. Pure
// function over bytes; owns nothing, prints and throws nothing but std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>

// `data` is the data of an Exif APP1 segment ("Exif", two zero bytes, the TIFF structure),
// whose TIFF header lies at `tiff_position` of the file; [begin, end) is a range of the file.
// True when the segment's maker note holds a value that, counted from the TIFF header or from
// the maker note's own start, lands in the range, or when the maker note is not a directory
// the check can read (or lies outside the segment). False for a segment without a maker note,
// and for one whose directories cannot be read at all (nothing can follow its pointers then).
[[nodiscard]] bool maker_note_may_point_into(const std::uint8_t* data, std::size_t length, std::size_t tiff_position,
                                             std::size_t begin, std::size_t end);
