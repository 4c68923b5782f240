/*
 * Each test probes one JPEG held in memory and reads what the probe wrote into the image context:
 * the orientation from the first Exif APP1, whether any APP2 holds an ICC profile, grey content
 * judged together with that profile, size and component count, the switch to lossless, and failure
 * on broken input. The fixture makes one 64 x 48 colour file with cjpeg and skips every test when
 * cjpeg is not installed. The probe helper stands in for the engine's own setup.
 */
#include "core/jpg/jpeg_probe.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/jpeg/icc_test_profiles.h"
#include "tests/jpeg/jpeg_fixtures.h"

namespace {

using jpeg_test::bytes;
using jpeg_test::picture;
using jpeg_test::segment;

constexpr int app1 = 0xE1;
constexpr int app2 = 0xE2;

image_context probe(const bytes& jpeg, bool rotate = false, std::uint8_t quality = 90) {
    default_flags flags = jpeg_test::engine_flags();
    flags.rotate = rotate;
    flags.quality = quality;
    image_context ctx = jpeg_test::context_for(flags, jpeg.size());
    (void)probe_jpeg_memory(jpeg.data(), jpeg.size(), &ctx);
    return ctx;
}

class jpeg_probe : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping inside SetUp also skips the test body, so no test runs without its `colour`
        // file.
        if (!jpeg_test::find_tool("cjpeg")) GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) is not installed";
        colour = jpeg_test::run_cjpeg(jpeg_test::make_ppm(64, 48, picture::colour), {"-quality", "90"});
        ASSERT_FALSE(colour.empty());
    }
    bytes colour;  // 64 x 48, 4:2:0, quality 90, with a JFIF APP0
};

TEST_F(jpeg_probe, finds_the_orientation_in_the_first_exif_segment) {
    struct orientation_case {
        const char* name;
        std::vector<bytes> segments;
        std::uint8_t orientation;
        bool rotate;
    };
    // When the orientation is 1, out of range (9) or absent, the context keeps 1 and rotate stays
    // false even though -rotate was asked. Only the first APP1 that is Exif counts, and an XMP
    // APP1 or an APP2 placed before it is passed over.
    const orientation_case cases[] = {
        {"orientation 6 behind JFIF, with -rotate", {segment(app1, jpeg_test::exif_data(6))}, 6, true},
        {"big-endian orientation 8", {segment(app1, jpeg_test::exif_data(8, false))}, 8, true},
        {"orientation 1 leaves nothing to rotate", {segment(app1, jpeg_test::exif_data(1))}, 1, false},
        {"orientation 9 is ignored", {segment(app1, jpeg_test::exif_data(9))}, 1, false},
        {"no Exif segment", {}, 1, false},
        // An XMP packet first is not taken for the file's Exif, which would leave the picture
        // sideways.
        {"an XMP segment first does not hide the Exif one",
         {segment(app1, jpeg_test::xmp_data("t")), segment(app1, jpeg_test::exif_data(6))}, 6, true},
        {"the first of two Exif segments counts",
         {segment(app1, jpeg_test::exif_data(8)), segment(app1, jpeg_test::exif_data(6))}, 8, true},
        {"an APP2 first does not",
         {segment(app2, {'F', 'P', 'X', 'R', 0}), segment(app1, jpeg_test::exif_data(3))}, 3, true},
    };
    for (const orientation_case& c : cases) {
        image_context ctx = probe(jpeg_test::insert_segments(colour, c.segments), true);
        EXPECT_EQ(ctx.error, result_ok) << c.name;
        EXPECT_EQ(ctx.exif_orientation, c.orientation) << c.name;
        EXPECT_EQ(ctx.rotate, c.rotate) << c.name;
    }
    // The same orientation 6 file probed without -rotate leaves rotate false, so the orientation
    // alone never turns rotation on.
    EXPECT_FALSE(probe(jpeg_test::insert_segments(colour, {segment(app1, jpeg_test::exif_data(6))}), false).rotate);
}

TEST_F(jpeg_probe, flags_a_profile_in_any_app2) {
    const bytes profile(100, 7);
    struct icc_case {
        const char* name;
        std::vector<bytes> segments;
        bool has_icc;
    };
    // The bare signature has no chunk number or count after it, so it is not taken for a profile.
    // A real chunk is found even behind another APP2.
    const icc_case cases[] = {
        {"ICC chunk", {segment(app2, jpeg_test::icc_data(profile))}, true},
        {"a bare 12-byte signature",
         {segment(app2, {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0})}, false},
        // Found behind another APP2: missed, the profile would go with the colours it shows.
        {"another APP2 first",
         {segment(app2, {'F', 'P', 'X', 'R', 0}), segment(app2, jpeg_test::icc_data(profile))}, true},
        {"none", {}, false},
    };
    for (const icc_case& c : cases) {
        EXPECT_EQ(probe(jpeg_test::insert_segments(colour, c.segments)).has_icc, c.has_icc) << c.name;
    }
}

// A grey picture may become a one-component file only under a profile that shows its greys as
// sRGB does; a one-component file has a profile only in a grey one.
TEST_F(jpeg_probe, grey_content_and_profile_decide_together) {
    const bytes grey_ppm = jpeg_test::make_ppm(64, 48, picture::grey);
    const bytes grey3 = jpeg_test::run_cjpeg(grey_ppm, {"-sample", "1x1"});
    const bytes grey1 = jpeg_test::run_cjpeg(grey_ppm, {"-grayscale"});
    bytes broken_chunk = jpeg_test::icc_data(jpeg_test::srgb_profile());
    // In an ICC APP2 the 12-byte signature is followed by the chunk's number and the chunk count.
    // A count of 2 leaves the profile unfinished, so it cannot be read.
    broken_chunk[13] = 2;  // chunk 1 of 2, and chunk 2 never comes
    // For a three-component file, grey holds only under no profile or an sRGB-like one. An
    // unreadable or wide-gamut profile is still flagged but makes the picture not grey. In a
    // one-component file an RGB profile is not counted, and the picture stays grey.
    struct {
        const char* name;
        const bytes* picture;
        bytes profile_segment;
        bool has_icc, grey;
    } const cases[] = {
        {"three components, no profile", &grey3, {}, false, true},
        {"three components, sRGB", &grey3, jpeg_test::icc_data(jpeg_test::srgb_profile()), true, true},
        {"three components, wide gamut", &grey3, jpeg_test::icc_data(jpeg_test::prophoto_like_profile()), true, false},
        {"three components, unreadable profile", &grey3, broken_chunk, true, false},
        {"three components, colour pixels, sRGB", &colour, jpeg_test::icc_data(jpeg_test::srgb_profile()), true, false},
        {"one component, grey profile", &grey1, jpeg_test::icc_data(jpeg_test::linear_grey_profile()), true, true},
        {"one component, RGB profile", &grey1, jpeg_test::icc_data(jpeg_test::prophoto_like_profile()), false, true},
    };
    for (const auto& c : cases) {
        std::vector<bytes> segments;
        // An empty profile_segment stands for a file with no APP2 at all.
        if (!c.profile_segment.empty()) segments.push_back(segment(app2, c.profile_segment));
        const image_context ctx = probe(jpeg_test::insert_segments(*c.picture, segments));
        EXPECT_EQ(ctx.error, result_ok) << c.name;
        EXPECT_EQ(ctx.has_icc, c.has_icc) << c.name;
        EXPECT_EQ(ctx.grey, c.grey) << c.name;
    }
}

TEST_F(jpeg_probe, reads_size_components_and_grey_content) {
    image_context ctx = probe(colour);
    EXPECT_EQ(ctx.width, 64u);
    EXPECT_EQ(ctx.height, 48u);
    // pixel_count is width times height: 64 x 48 = 3072.
    EXPECT_EQ(ctx.pixel_count, 64u * 48u);
    EXPECT_EQ(ctx.channels, 3);
    EXPECT_FALSE(ctx.grey);

    bytes grey_ppm = jpeg_test::make_ppm(64, 48, picture::grey);
    image_context grey3 = probe(jpeg_test::run_cjpeg(grey_ppm, {"-sample", "1x1"}));
    EXPECT_EQ(grey3.channels, 3);
    EXPECT_TRUE(grey3.grey);

    image_context grey1 = probe(jpeg_test::run_cjpeg(grey_ppm, {"-grayscale"}));
    EXPECT_EQ(grey1.channels, 1);
    // A file that already has one component is still reported grey, and the option rules decide
    // what follows from that.
    EXPECT_TRUE(grey1.grey);  // left for the option rules

    image_context cmyk = probe(jpeg_test::make_cmyk_jpeg(32, 16));
    EXPECT_EQ(cmyk.channels, 4);
}

TEST_F(jpeg_probe, finds_colour_in_the_last_row) {
    bytes ppm = jpeg_test::make_ppm(64, 48, picture::grey);
    // The last three PPM bytes are the RGB of the bottom-right pixel. Setting them to pure red
    // places one colour pixel in the picture's final row.
    ppm[ppm.size() - 3] = 255;  // the last pixel red
    ppm[ppm.size() - 2] = 0;
    ppm[ppm.size() - 1] = 0;
    // Quality 95 with 1x1 sampling keeps that one pixel's chroma through the encoding. grey
    // turning false shows the grey test reads down to the last row.
    image_context ctx = probe(jpeg_test::run_cjpeg(ppm, {"-sample", "1x1", "-quality", "95"}));
    EXPECT_EQ(ctx.error, result_ok);
    EXPECT_FALSE(ctx.grey);
}

TEST_F(jpeg_probe, switches_to_lossless_below_the_target_quality) {
    // `colour` was made at quality 90.
    EXPECT_EQ(probe(colour, false, 95).mode, mode_lossless);
    // The source was made at quality 90, so any target above 90 (91, 95) switches to lossless. A
    // target of 90 or below keeps automatic.
    EXPECT_EQ(probe(colour, false, 91).mode, mode_lossless);
    EXPECT_EQ(probe(colour, false, 90).mode, mode_automatic);
    EXPECT_EQ(probe(colour, false, 85).mode, mode_automatic);

    // Resizing always re-encodes: no estimate.
    default_flags flags = jpeg_test::engine_flags();
    flags.quality = 95;
    flags.resize_target = 32;
    // A resize target set alongside quality 95 keeps the mode automatic, where 95 alone gave
    // lossless.
    image_context resized = jpeg_test::context_for(flags, colour.size());
    (void)probe_jpeg_memory(colour.data(), colour.size(), &resized);
    EXPECT_EQ(resized.mode, mode_automatic);
}

// Finds the first baseline frame marker (FF C0) after SOI and overwrites its big-endian height at
// offsets 5-6 and width at 7-8, after the two marker bytes, two length bytes and one precision
// byte. The bound i + 9 < size keeps offset 8 inside the buffer. A file with no such marker comes
// back unchanged.
bytes with_frame_size(bytes jpeg, unsigned width, unsigned height) {
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            break;
        }
    }
    return jpeg;
}

TEST_F(jpeg_probe, fails_on_broken_and_hostile_files) {
    bytes ppm = jpeg_test::make_ppm(64, 48, picture::grey);
    bytes grey3 = jpeg_test::run_cjpeg(ppm, {"-sample", "1x1"});
    bytes arithmetic = jpeg_test::run_cjpeg(ppm, {"-arithmetic"});
    bytes truncated_grey = grey3;
    // Cutting to two thirds lands inside the scan data, which only the grey test reads to the end,
    // so this case fails only through that full read.
    truncated_grey.resize(grey3.size() * 2 / 3);
    struct failure_case {
        const char* name;
        bytes data;
    };
    const failure_case cases[] = {
        {"empty", {}},
        {"SOI only", {0xFF, 0xD8}},
        {"not a JPEG", {'G', 'I', 'F', '8', '9', 'a', 0, 0}},
        {"header cut in the frame", bytes(colour.begin(), colour.begin() + 180)},
        {"grey picture cut in its data (the grey test reads it all)", truncated_grey},
        {"arithmetic coding", arithmetic},
        {"declares 65000 x 65000 pixels", with_frame_size(colour, 65000, 65000)},
        {"declares a zero height", with_frame_size(colour, 64, 0)},
    };
    for (const failure_case& c : cases) {
        image_context ctx = probe(c.data);
        EXPECT_EQ(ctx.error, result_failed) << c.name;
    }
    // The context is sized for 100 bytes, but the path does not exist, so the file-based probe
    // must report result_failed on its own.
    image_context missing = jpeg_test::context_for(jpeg_test::engine_flags(), 100);
    EXPECT_EQ(probe_jpeg("/nonexistent/x.jpg", &missing), result_failed);
}

}  // namespace
