/*
 * Checks exif_orientation against segments made by exif_data, each case either overwriting a few
 * bytes of a sound segment with `with` or shortening it with `cut`, and naming the orientation
 * expected, where 0 means none. The cases cover both byte orders, values outside 1..8, a bad
 * signature, faults in the TIFF header and the IFD0 offset, cuts around the Orientation entry, and
 * entry counts that are too small, too large or zero.
 */
#include "core/jpg/exif_orientation.h"

#include <gtest/gtest.h>

#include "tests/jpeg/jpeg_fixtures.h"

namespace {

using jpeg_test::bytes;
using jpeg_test::exif_data;

// Positions in exif_data's layout: the TIFF header at 6, IFD0 at TIFF offset 8 (segment 14)
// with its entry count, the ImageDescription entry at 16 and the Orientation entry at 28.
constexpr std::size_t tiff_at = 6;
constexpr std::size_t entry_count_at = 14;
// The Orientation entry starts at 28 and spans 12 bytes, so a segment cut to 40 bytes still holds
// all of it and one cut to 39 does not.
constexpr std::size_t orientation_entry_end = 40;

// Writes `values` in order from `at` into a copy of `data`; `at` plus the number of values must
// stay within the data.
bytes with(bytes data, std::size_t at, std::initializer_list<std::uint8_t> values) {
    for (std::uint8_t v : values) data[at++] = v;
    return data;
}

// Keeps the first `length` bytes, so every cut case passes a length below the segment's size.
bytes cut(bytes data, std::size_t length) {
    data.resize(length);
    return data;
}

struct exif_case {
    const char* name;
    bytes segment;
    std::uint8_t expected;
};

TEST(exif_orientation, reads_crafted_segments) {
    const bytes le6 = exif_data(6, true);
    const bytes be3 = exif_data(3, false);
    const exif_case cases[] = {
        {"little-endian orientation 6", le6, 6},
        {"big-endian orientation 3", be3, 3},
        {"every value 1..8 is taken", exif_data(8, false), 8},
        {"orientation 9 is no orientation", exif_data(9, true), 0},
        {"orientation 0 is no orientation", exif_data(0, true), 0},
        {"big-endian value with a high byte reads its low byte", with(be3, 36, {0x01, 0x05}), 5},
        {"no Exif signature", with(le6, 0, {'E', 'x', 'i', 'x'}), 0},
        {"signature without its two zero bytes", with(le6, 4, {0, 1}), 0},
        {"shorter than 18 bytes", cut(le6, 17), 0},
        {"entry ends exactly at the segment end", cut(le6, orientation_entry_end), 6},
        {"entry one byte past the segment end", cut(le6, orientation_entry_end - 1), 0},
        {"IFD0 offset past the end", with(le6, tiff_at + 4, {0xF0, 0xFF}), 0},
        {"IFD0 offset leaves no room for the entry count", with(cut(le6, 20), tiff_at + 4, {13, 0}), 0},
        {"little-endian offset above 16 bits", with(le6, tiff_at + 6, {1}), 0},
        {"big-endian offset above 16 bits", with(be3, tiff_at + 4, {0, 1}), 0},
        {"wrong TIFF magic", with(le6, tiff_at + 2, {0x2B}), 0},
        {"mixed byte-order letters", with(le6, tiff_at, {'I', 'M'}), 0},
        {"entry count stops before the tag", with(le6, entry_count_at, {1, 0}), 0},
        {"entry count beyond the segment reads the entries inside", with(le6, entry_count_at, {0xFF, 0x7F}), 6},
        {"zero entries", with(le6, entry_count_at, {0, 0}), 0},
    };
    for (const exif_case& c : cases) {
        EXPECT_EQ(exif_orientation(c.segment.data(), c.segment.size()), c.expected) << c.name;
    }
    // A null pointer with zero length reads as no orientation.
    EXPECT_EQ(exif_orientation(nullptr, 0), 0);
}

}  // namespace
