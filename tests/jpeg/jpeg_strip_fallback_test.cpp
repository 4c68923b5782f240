// The last resort of -strip: the source's own coding with only the stripped segments removed,
// compared byte for byte with the source cut by the fixtures' own segment walk, and decoded by
// the JPEG library.
#include "core/jpg/jpeg_strip_fallback.h"

#include <gtest/gtest.h>

#include "core/jpg/exif_orientation.h"
#include "tests/jpeg/jpeg_fixtures.h"

namespace {

using jpeg_test::bytes;
using jpeg_test::picture;
using jpeg_test::segment;

constexpr int app0 = 0xE0, app1 = 0xE1, app2 = 0xE2, app14 = 0xEE, com = 0xFE;

bytes with_soi(const bytes& segments_and_rest) { return jpeg_test::concat_bytes({bytes {0xFF, 0xD8}, segments_and_rest}); }

bytes without_soi(const bytes& jpeg) { return bytes(jpeg.begin() + 2, jpeg.end()); }

struct strip_outcome {
    std::uint8_t error;
    bytes after;
};

strip_outcome strip(const bytes& source) {
    test_support::temp_folder folder;
    const std::string path = folder / "in.jpg";
    test_support::write_file(path, source);
    default_flags flags = jpeg_test::engine_flags();
    flags.strip_level = strip_all;
    image_context ctx = jpeg_test::context_for(flags, source.size());
    (void)strip_source_segments(path.c_str(), &ctx);
    return {ctx.error, test_support::read_file(path)};
}

TEST(jpeg_strip_fallback, removes_only_the_stripped_segments) {
    REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
    const bytes progressive =
        jpeg_test::run_cjpeg(jpeg_test::make_ppm(64, 48, picture::colour), {"-progressive", "-quality", "90"});
    ASSERT_FALSE(progressive.empty());
    // The picture's own coding: everything but the APPn and comment segments, byte for byte.
    const bytes coding = jpeg_test::strip_segments(progressive);
    const bytes gps_exif = jpeg_test::camera_exif_data({1, "KONICA MINOLTA", true, {{0x0040, 7}}});
    const bytes turned_exif = jpeg_test::camera_exif_data({6, "KONICA MINOLTA", true, {{0x0040, 7}}});
    const orientation_exif alone = orientation_exif_segment(6);
    const bytes wide_icc = segment(app2, jpeg_test::icc_data(jpeg_test::wide_gamut_profile()));
    const bytes srgb_icc = segment(app2, jpeg_test::icc_data(jpeg_test::srgb_profile()));
    const bytes comment = segment(com, {'p', 'i', 'e', 'r'});
    const bytes cmyk = jpeg_test::make_cmyk_jpeg(40, 24, jpeg_test::cmyk_coding::ycck);
    // What says YCbCr where the component numbers 'R', 'G', 'B' would say RGB: a JFIF header, or
    // an Adobe segment of transform 1 where there is none.
    const std::vector<std::uint8_t> rgb_ids = {'R', 'G', 'B'};
    const bytes numbered_rgb = jpeg_test::with_component_ids(coding, rgb_ids);
    const bytes jfif = segment(app0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    const bytes adobe_ycbcr = segment(app14, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1});
    const struct {
        const char* name;
        bytes source;
        bytes expected;
    } cases[] = {
        {"GPS, XMP and a comment go", jpeg_test::insert_segments(progressive, {segment(app1, gps_exif), segment(app1, jpeg_test::xmp_data("t")), comment}),
         coding},
        // The pixels are not turned here: the orientation stays, alone, where the Exif was.
        {"the orientation stays alone", jpeg_test::insert_segments(progressive, {comment, segment(app1, turned_exif)}),
         with_soi(jpeg_test::concat_bytes({segment(app1, bytes(alone.begin(), alone.end())), without_soi(coding)}))},
        {"a profile that decides the colours stays", jpeg_test::insert_segments(progressive, {wide_icc, comment}),
         with_soi(jpeg_test::concat_bytes({wide_icc, without_soi(coding)}))},
        {"an sRGB profile goes", jpeg_test::insert_segments(progressive, {srgb_icc, comment}), coding},
        {"data after the image goes", jpeg_test::concat_bytes({progressive, bytes(500, 'v')}), coding},
        {"the Adobe segment of a CMYK file stays", jpeg_test::insert_segments(cmyk, {segment(app1, gps_exif), comment}),
         cmyk},
        {"a JFIF header that decides the colours stays", jpeg_test::insert_segments(numbered_rgb, {jfif, comment}),
         jpeg_test::insert_segments(numbered_rgb, {jfif})},
        {"an Adobe segment that decides the colours stays", jpeg_test::insert_segments(numbered_rgb, {comment, adobe_ycbcr}),
         jpeg_test::insert_segments(numbered_rgb, {adobe_ycbcr})},
    };
    for (const auto& c : cases) {
        strip_outcome out = strip(c.source);
        EXPECT_EQ(out.error, result_ok) << c.name;
        EXPECT_EQ(out.after, c.expected) << c.name;
        std::optional<jpeg_test::decoded_image> before = jpeg_test::decode(c.source);
        std::optional<jpeg_test::decoded_image> after = jpeg_test::decode(out.after);
        ASSERT_TRUE(before && after) << c.name;
        EXPECT_EQ(after->pixels, before->pixels) << c.name;
    }
}

TEST(jpeg_strip_fallback, leaves_a_file_alone_or_fails_it) {
    REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
    const bytes photo = jpeg_test::run_cjpeg(jpeg_test::make_ppm(48, 32, picture::colour), {"-quality", "90"});
    ASSERT_FALSE(photo.empty());
    // RGB samples under component numbers 'R', 'G', 'B', which a JFIF segment declares YCbCr:
    // the segment stays, as it decides the colours shown, and there is nothing else to strip.
    const bytes rgb = jpeg_test::run_cjpeg(jpeg_test::make_ppm(48, 32, picture::colour), {"-rgb", "-quality", "90"});
    const bytes jfif_decides = jpeg_test::insert_segments(
        jpeg_test::strip_segments(rgb), {segment(app0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0})});
    bytes garbage = jpeg_test::insert_segments(photo, {segment(com, {'n'})});
    garbage.insert(garbage.begin() + 20, 0x00);  // a stray byte between two segments
    const struct {
        const char* name;
        bytes source;
        std::uint8_t error;
    } cases[] = {
        {"nothing to strip", jpeg_test::strip_segments(photo), result_ok},
        {"only the JFIF header that decides the colours", jfif_decides, result_ok},
        {"a layout that cannot be walked", garbage, result_failed},
    };
    for (const auto& c : cases) {
        strip_outcome out = strip(c.source);
        EXPECT_EQ(out.error, c.error) << c.name;
        EXPECT_EQ(out.after, c.source) << c.name;
    }
}

}  // namespace
