// The walk over a JPEG file's markers, and what the roads read from it to keep the data after
// the image: the multi-picture index and its offsets, maker notes that may point past the image,
// and the trailer put behind a new image.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/jpg/exif_maker_note.h"
#include "core/jpg/jpeg_layout.h"
#include "core/jpg/jpeg_mpf.h"
#include "core/jpg/jpeg_trailer.h"
#include "tests/jpeg/jpeg_fixtures.h"

namespace {

using jpeg_test::bytes;
using jpeg_test::picture;
using jpeg_test::segment;

constexpr int app1 = 0xE1;
constexpr std::uint8_t sos = 0xDA, eoi = 0xD9;

class jpeg_file_structure : public ::testing::Test {
protected:
    void SetUp() override {
        if (!jpeg_test::find_tool("cjpeg")) GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) is not installed";
        photo = jpeg_test::run_cjpeg(jpeg_test::make_ppm(48, 32, picture::colour), {"-quality", "90"});
        other = jpeg_test::run_cjpeg(jpeg_test::make_ppm(40, 24, picture::colour), {"-quality", "70"});
        ASSERT_FALSE(photo.empty() || other.empty());
    }
    bytes photo;  // with cjpeg's JFIF segment
    bytes other;  // a smaller picture, as a second image or a new output
};

bytes concat(const bytes& a, const bytes& b) { return jpeg_test::concat_bytes({a, b}); }

bool layout_of(const bytes& file, jpeg_layout& layout) { return read_jpeg_layout(file.data(), file.size(), layout); }

TEST_F(jpeg_file_structure, layout_covers_the_image_part_by_part) {
    const bytes progressive = jpeg_test::run_cjpeg(jpeg_test::make_ppm(48, 32, picture::colour),
                                                   {"-progressive", "-restart", "1", "-quality", "90"});
    // Fill bytes in front of a marker, as some writers put them.
    bytes filled = photo;
    filled.insert(filled.begin() + 2, {0xFF, 0xFF});
    struct {
        const char* name;
        bytes file;
        std::size_t trailer;
    } const cases[] = {
        {"baseline", photo, 0},
        {"progressive with restart markers", progressive, 0},
        {"fill bytes in front of a marker", filled, 0},
        {"data after the image", concat(photo, bytes(100, 0x5A)), 100},
    };
    for (const auto& c : cases) {
        jpeg_layout layout;
        ASSERT_TRUE(layout_of(c.file, layout)) << c.name;
        EXPECT_EQ(layout.image_end, c.file.size() - c.trailer) << c.name;
        EXPECT_EQ(jpeg_test::after_image(c.file).size(), c.trailer) << c.name;
        ASSERT_GE(layout.parts.size(), 2u) << c.name;
        EXPECT_EQ(layout.parts.front().code, 0xD8) << c.name;
        EXPECT_EQ(layout.parts.back().code, eoi) << c.name;
        // The parts follow one another without gap, each from its marker (or the fill in front
        // of it) on.
        std::size_t at = 0;
        std::size_t scans = 0;
        for (const jpeg_part& part : layout.parts) {
            EXPECT_EQ(part.offset, at) << c.name;
            std::size_t marker = part.offset;
            while (c.file[marker + 1] == 0xFF) ++marker;
            EXPECT_EQ(c.file[marker], 0xFF) << c.name;
            EXPECT_EQ(c.file[marker + 1], part.code) << c.name;
            scans += part.code == sos;
            at += part.length;
        }
        EXPECT_EQ(at, layout.image_end) << c.name;
        std::size_t sos_markers = 0;
        for (std::size_t i = 0; i + 1 < layout.image_end; ++i) sos_markers += c.file[i] == 0xFF && c.file[i + 1] == sos;
        EXPECT_EQ(scans, sos_markers) << c.name;
    }
}

TEST_F(jpeg_file_structure, layout_refuses_what_it_cannot_place) {
    bytes garbage = photo;  // a byte between two segments that is no marker
    garbage.insert(garbage.begin() + 20, 0x00);
    bytes long_segment = jpeg_test::insert_segments(photo, {segment(app1, {'a', 'b'})});
    long_segment[20 + 2] = 0x7F;  // the inserted segment's length now runs past the end
    bytes second_soi = photo;
    second_soi.insert(second_soi.begin() + 20, {0xFF, 0xD8});
    const struct {
        const char* name;
        bytes file;
    } cases[] = {
        {"no start of image", bytes(photo.begin() + 2, photo.end())},
        {"cut in the scan", bytes(photo.begin(), photo.end() - 10)},
        {"cut in a segment", bytes(photo.begin(), photo.begin() + 15)},
        {"no end of image", bytes(photo.begin(), photo.end() - 2)},
        {"garbage between segments", garbage},
        {"a segment longer than the file", long_segment},
        {"a second start of image", second_soi},
    };
    for (const auto& c : cases) {
        jpeg_layout layout;
        EXPECT_FALSE(layout_of(c.file, layout)) << c.name;
    }
}

// The maker note's place and a value inside it, for patching a built Exif segment.
std::size_t find_u32(const bytes& data, std::uint32_t value) {
    const bytes pattern {std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value)};
    return static_cast<std::size_t>(std::search(data.begin(), data.end(), pattern.begin(), pattern.end()) - data.begin());
}

TEST(jpeg_maker_note, may_point_past_the_image_unless_read_as_a_plain_directory) {
    constexpr std::size_t tiff_at = 100;  // where the TIFF header lies in the file
    constexpr std::size_t begin = 6000, end = 9000;
    const jpeg_test::camera_exif plain {1, "KONICA MINOLTA", true, {}};
    auto with_note = [&](std::vector<std::pair<std::uint16_t, std::uint32_t>> note) {
        jpeg_test::camera_exif e = plain;
        e.maker_note = std::move(note);
        return jpeg_test::camera_exif_data(e);
    };
    const bytes into_trailer = with_note({{0x0040, 17}, {jpeg_test::preview_start_tag, 6000 - tiff_at}});
    const bytes elsewhere = with_note({{0x0040, 17}, {jpeg_test::preview_start_tag, 0x00C0FFEE}});
    // Counted from the note's own start: the note lies at some offset inside the segment.
    bytes from_note_start = with_note({{jpeg_test::preview_start_tag, 0x11111111}});
    const std::size_t note_at = find_u32(from_note_start, 0x11111111) - 8 - 2;  // value, entry, count
    const std::uint32_t note_offset = static_cast<std::uint32_t>(note_at - 6);  // from the TIFF header
    const std::uint32_t relative = 6000 - tiff_at - note_offset;
    for (int i = 0; i < 4; ++i) from_note_start[note_at + 10 + i] = std::uint8_t(relative >> (24 - 8 * i));
    // A maker's own header in front of the directory: a count of zero entries at its start.
    bytes vendor_header = elsewhere;
    const std::size_t count_at = find_u32(vendor_header, 0x00C0FFEE) - 8 - 12 - 2;  // value, entry, entry, count
    vendor_header[count_at] = vendor_header[count_at + 1] = 0;
    // The MakerNote entry's length runs past the segment.
    bytes outside = elsewhere;
    const std::size_t note_entry = find_u32(outside, 0x927C0007);
    outside[note_entry + 4] = 0x7F;

    const struct {
        const char* name;
        bytes data;
        bool may_point;
    } cases[] = {
        {"no maker note", jpeg_test::camera_exif_data(plain), false},
        {"a preview's start past the image", into_trailer, true},
        {"values that point nowhere near it", elsewhere, false},
        {"counted from the note's start", from_note_start, true},
        {"a note that is no plain directory", vendor_header, true},
        {"a note beyond the segment", outside, true},
        {"no Exif structure to read", bytes {'E', 'x', 'i', 'f', 0, 0, 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(maker_note_may_point_into(c.data.data(), c.data.size(), tiff_at, begin, end), c.may_point)
            << c.name;
    }
}

// The MPF entries of `file`, as fixtures write them: two entries right behind the index.
struct mp_read {
    std::uint32_t first_size, second_size, second_offset;
    std::size_t header;
};
std::optional<mp_read> read_mp_entries(const bytes& file) {
    const bytes signature {'M', 'P', 'F', 0};
    auto at = std::search(file.begin(), file.end(), signature.begin(), signature.end());
    if (at == file.end()) return std::nullopt;
    const std::size_t header = static_cast<std::size_t>(at - file.begin()) + 4;
    auto u32 = [&](std::size_t p) {
        return (std::uint32_t {file[p]} << 24) | (std::uint32_t {file[p + 1]} << 16) | (std::uint32_t {file[p + 2]} << 8) |
               file[p + 3];
    };
    const std::size_t entries = header + 8 + 2 + 3 * 12 + 4;
    return mp_read {u32(entries + 4), u32(entries + 16 + 4), u32(entries + 16 + 8), header};
}

TEST_F(jpeg_file_structure, reads_what_follows_the_image) {
    const bytes note_source = jpeg_test::with_trailing_preview(photo, {}, other);
    const bytes mpf = jpeg_test::with_second_image(photo, other);
    bytes mpf_into_padding = jpeg_test::with_second_image(photo, bytes(other.size(), 0));
    using jpeg_test::mp_type;
    const struct {
        const char* name;
        bytes file;
        std::size_t kept;
        std::size_t pointing;  // Exif segments whose maker note may point into it
        bool holds_image;      // a picture of its own that the image may not be turned apart from
        bool other_frame = false;  // a frame of the same scene that must keep the image's size
    } cases[] = {
        {"nothing", photo, 0, 0, false},
        {"zero padding", concat(photo, bytes(700, 0x00)), 0, 0, false},
        {"0xFF padding", concat(photo, bytes(30, 0xFF)), 0, 0, false},
        {"appended bytes", concat(photo, bytes(50, 'x')), 50, 0, false},
        {"a preview its maker note points to", note_source, other.size(), 1, true},
        {"a second view", mpf, other.size(), 0, true, true},
        {"a panorama's frame", jpeg_test::with_second_image(photo, other, mp_type::panorama), other.size(), 0, true, true},
        {"a multi-angle frame", jpeg_test::with_second_image(photo, other, mp_type::multi_angle), other.size(), 0, true,
         true},
        {"a large thumbnail", jpeg_test::with_second_image(photo, other, mp_type::large_thumbnail), other.size(), 0, true},
        {"a gain map the index lists", jpeg_test::with_second_image(photo, other, mp_type::undefined), other.size(), 0,
         true},
        {"padding the index points into", mpf_into_padding, other.size(), 0, true, true},
        // A gain map that only an XMP container lists.
        {"a JPEG no index lists", concat(photo, other), other.size(), 0, true},
    };
    for (const auto& c : cases) {
        const jpeg_trailer trailer = read_trailer(c.file.data(), c.file.size());
        EXPECT_FALSE(trailer.unknown) << c.name;
        EXPECT_EQ(trailer.bytes.size(), c.kept) << c.name;
        EXPECT_EQ(trailer.pointing_exif.size(), c.pointing) << c.name;
        EXPECT_EQ(trailer.holds_image, c.holds_image) << c.name;
        EXPECT_EQ(trailer.holds_other_frame, c.other_frame) << c.name;
        if (c.kept != 0) {
            EXPECT_EQ(trailer.bytes, jpeg_test::after_image(c.file)) << c.name;
        }
    }
    EXPECT_TRUE(read_trailer(photo.data(), photo.size() - 2).unknown);
}

// The new image `image` behind which the trailer of `source` goes.
std::optional<bytes> joined(const bytes& source, const bytes& image) {
    const jpeg_trailer trailer = read_trailer(source.data(), source.size());
    std::vector<std::uint8_t> storage;
    std::span<const std::uint8_t> file;
    if (!file_with_trailer(trailer, image, storage, file)) return std::nullopt;
    return bytes(file.begin(), file.end());
}

TEST_F(jpeg_file_structure, moves_the_second_image_with_the_index) {
    const bytes second = jpeg_test::run_cjpeg(jpeg_test::make_ppm(16, 16, picture::grey), {"-quality", "50"});
    const bytes source = jpeg_test::with_second_image(photo, second);
    const std::optional<bytes> index = jpeg_test::first_segment(source, 0xE2);
    ASSERT_TRUE(index);
    // The new image carries the index over, in front of a segment of its own that moves it.
    for (std::size_t padding : {0u, 300u}) {
        const bytes image = jpeg_test::insert_segments(other, {segment(0xE2, *index), segment(0xFE, bytes(padding + 1, 'c'))});
        const std::optional<bytes> file = joined(source, image);
        ASSERT_TRUE(file) << padding;
        ASSERT_EQ(file->size(), image.size() + second.size()) << padding;
        EXPECT_TRUE(std::equal(second.begin(), second.end(), file->end() - static_cast<std::ptrdiff_t>(second.size())));
        const std::optional<mp_read> entries = read_mp_entries(*file);
        ASSERT_TRUE(entries) << padding;
        EXPECT_EQ(entries->first_size, image.size()) << padding;
        EXPECT_EQ(entries->second_size, second.size()) << padding;
        EXPECT_EQ(entries->header + entries->second_offset, image.size()) << padding;
    }
    // Without a trailer the image goes alone, untouched.
    EXPECT_EQ(joined(photo, other), other);
}

TEST_F(jpeg_file_structure, keeps_the_source_where_a_pointer_cannot_follow) {
    const jpeg_test::camera_exif camera {1, "KONICA MINOLTA", true, {}};
    const bytes source = jpeg_test::with_trailing_preview(photo, camera, other);
    const std::optional<bytes> exif = jpeg_test::first_segment(source, app1);
    ASSERT_TRUE(exif);
    // The maker note goes along: its preview's start would point into the new image.
    EXPECT_FALSE(joined(source, jpeg_test::insert_segments(other, {segment(app1, *exif)})));
    // Without it the trailer goes behind the new image as it was.
    const std::optional<bytes> without = joined(source, other);
    ASSERT_TRUE(without);
    EXPECT_EQ(*without, concat(other, other));

    // An index entry pointing into the first image cannot be moved with it.
    bytes inward = jpeg_test::with_second_image(photo, other);
    const std::optional<mp_read> entries = read_mp_entries(inward);
    ASSERT_TRUE(entries);
    const std::size_t second_offset_at = entries->header + 8 + 2 + 3 * 12 + 4 + 16 + 8;
    inward[second_offset_at + 2] = 0;  // a smaller offset: inside the first image
    inward[second_offset_at + 3] = 40;
    const std::optional<bytes> index = jpeg_test::first_segment(inward, 0xE2);
    ASSERT_TRUE(index);
    const bytes image = jpeg_test::insert_segments(other, {segment(0xE2, *index)});
    EXPECT_FALSE(joined(inward, image));
    // No new file then, or for a preview the new image alone, never the half-joined one.
    const jpeg_trailer trailer = read_trailer(inward.data(), inward.size());
    std::vector<std::uint8_t> file;
    EXPECT_FALSE(new_file_bytes(trailer, image, false, file));
    EXPECT_TRUE(file.empty());
    EXPECT_TRUE(new_file_bytes(trailer, image, true, file));
    EXPECT_EQ(file, image);
}

}  // namespace

namespace {

// Every cut and every changed byte in front of the image of files that hold an index and a maker
// note: the walks and the structures read stay inside the file (run under AddressSanitizer).
TEST_F(jpeg_file_structure, hostile_structures_are_read_within_bounds) {
    const jpeg_test::camera_exif camera {6, "KONICA MINOLTA", true, {{0x0040, 9}}};
    const bytes sources[] = {jpeg_test::with_trailing_preview(photo, camera, other),
                             jpeg_test::with_second_image(jpeg_test::insert_segments(photo, {segment(app1, jpeg_test::camera_exif_data(camera))}), other)};
    for (const bytes& source : sources) {
        std::vector<bytes> variants;
        for (std::size_t cut = 0; cut < source.size(); cut += 7) variants.emplace_back(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(cut));
        for (std::size_t at = 2; at < 400 && at < source.size(); ++at) {
            for (std::uint8_t value : {0x00, 0x7F, 0xFF}) {
                variants.push_back(source);
                variants.back()[at] = value;
            }
        }
        for (const bytes& v : variants) {
            const jpeg_trailer trailer = read_trailer(v.data(), v.size());
            std::vector<std::uint8_t> storage;
            std::span<const std::uint8_t> file;
            (void)file_with_trailer(trailer, v, storage, file);
            jpeg_layout layout;
            if (read_jpeg_layout(v.data(), v.size(), layout)) (void)find_mp_index(v.data(), layout);
        }
    }
}

}  // namespace
