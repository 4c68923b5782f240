#include "core/jpg/jpeg_options.h"

#include <gtest/gtest.h>

#include "tests/jpeg/jpeg_fixtures.h"

namespace {

// What the probe found and the switches asked for.
struct given {
    std::uint8_t channels = 3;
    std::uint8_t strip_level = 1;
    bool to_srgb = false;
    bool rotate = false;
    bool has_icc = false;
    bool colours_not_srgb = false;  // the probe's finding under "-srgb"
    bool grey = false;
    std::uint8_t mode = mode_automatic;
    std::uint8_t exif_orientation = 6;
    std::uint8_t jpeg_level = 2;
    std::uint16_t resize_target = 0;
    bool preview = false;
};

// What the rules leave.
struct settled {
    std::uint8_t error = result_ok;
    std::uint8_t mode = mode_automatic;
    bool to_srgb = false;
    bool rotate = false;
    bool grey = false;
    bool has_icc = false;
    bool keep_icc = false;
    bool keep_exif = true;
    std::uint8_t jpeg_level = 2;
};

struct option_case {
    const char* name;
    given in;
    settled out;
};

// clang-format off
const option_case option_cases[] = {
    {"keeping all metadata rules out conversion and rotation",
     {.strip_level = 0, .to_srgb = true, .rotate = true, .has_icc = true},
     {.has_icc = true, .keep_icc = true}},
    {"conversion to sRGB rules out rotation",
     {.to_srgb = true, .rotate = true, .has_icc = true},
     {.to_srgb = true, .has_icc = true, .keep_icc = true}},
    {"rotation alone stands",
     {.rotate = true},
     {.rotate = true}},
    {"CMYK without profile, keep all: lossless",
     {.channels = 4, .strip_level = 0, .grey = true},
     {.mode = mode_lossless}},
    {"CMYK without profile, default strip: lossless",
     {.channels = 4, .grey = true},
     {.mode = mode_lossless}},
    // Neither refused nor left with every tag that the default level strips: the lossless road
    // keeps what decides its colours at every level.
    {"CMYK without profile, strip all: lossless, and turned",
     {.channels = 4, .strip_level = 2, .grey = true},
     {.mode = mode_lossless, .rotate = true}},
    {"CMYK with profile and sRGB: re-encoded, keeps its mode",
     {.channels = 4, .to_srgb = true, .has_icc = true, .grey = true},
     {.to_srgb = true, .has_icc = true, .keep_icc = true}},
    {"CMYK with profile and sRGB, strip all: still re-encoded, and turned",
     {.channels = 4, .strip_level = 2, .to_srgb = true, .has_icc = true, .grey = true},
     {.to_srgb = true, .rotate = true, .has_icc = true, .keep_icc = true}},
    // Refused: transcoded, the file would stay CMYK with "-srgb" reported done.
    {"CMYK with profile, keep all, sRGB asked: refused",
     {.channels = 4, .strip_level = 0, .to_srgb = true, .has_icc = true, .colours_not_srgb = true, .grey = true},
     {.error = result_refused_jpeg, .mode = mode_lossless, .has_icc = true}},
    {"CMYK with profile, no sRGB, strip all: lossless, keeps its profile",
     {.channels = 4, .strip_level = 2, .has_icc = true},
     {.mode = mode_lossless, .rotate = true, .has_icc = true, .keep_icc = true}},
    // Both refused: transcoded, each would stay CMYK with "-srgb" reported done.
    {"CMYK with sRGB but no profile, strip all: refused",
     {.channels = 4, .strip_level = 2, .to_srgb = true, .colours_not_srgb = true, .exif_orientation = 1},
     {.error = result_refused_jpeg, .mode = mode_lossless, .to_srgb = true}},
    {"CMYK with sRGB but no profile: refused",
     {.channels = 4, .to_srgb = true, .rotate = true, .colours_not_srgb = true},
     {.error = result_refused_jpeg, .mode = mode_lossless, .to_srgb = true}},
    {"CMYK with profile and sRGB, converted by the lossy road",
     {.channels = 4, .to_srgb = true, .has_icc = true, .colours_not_srgb = true},
     {.to_srgb = true, .has_icc = true, .keep_icc = true}},
    // Refused: only the lossy road converts, and a transcode would keep the wide-gamut profile over
    // unconverted pixels with "-srgb" reported done.
    {"sRGB asked of other colours, below the target quality: refused",
     {.to_srgb = true, .has_icc = true, .colours_not_srgb = true, .mode = mode_lossless},
     {.error = result_refused_jpeg, .mode = mode_lossless, .to_srgb = true, .has_icc = true}},
    {"sRGB asked of other colours, keep all: refused",
     {.strip_level = 0, .to_srgb = true, .has_icc = true, .colours_not_srgb = true},
     {.error = result_refused_jpeg, .has_icc = true}},
    {"sRGB asked of other colours at the target quality: converted",
     {.to_srgb = true, .has_icc = true, .colours_not_srgb = true},
     {.to_srgb = true, .has_icc = true, .keep_icc = true}},
    {"sRGB asked of other colours in a preview: the preview of the lossless road",
     {.to_srgb = true, .has_icc = true, .colours_not_srgb = true, .mode = mode_lossless, .preview = true},
     {.mode = mode_lossless, .to_srgb = true, .has_icc = true, .keep_icc = true}},
    {"sRGB asked of colours shown as sRGB, below the target quality: done as they are",
     {.to_srgb = true, .has_icc = true, .mode = mode_lossless},
     {.mode = mode_lossless, .to_srgb = true, .has_icc = true, .keep_icc = true}},
    {"sRGB asked of a grey file whose profile shows other greys: refused",
     {.channels = 1, .to_srgb = true, .has_icc = true, .colours_not_srgb = true, .grey = true},
     {.error = result_refused_jpeg, .grey = true, .has_icc = true}},
    // Refused: a transcode would keep the file at its own size and report success.
    {"CMYK that must stay lossless, resize asked: refused",
     {.channels = 4, .resize_target = 100},
     {.error = result_refused_jpeg, .mode = mode_lossless}},
    {"CMYK that must stay lossless, resize asked in a preview: lossless",
     {.channels = 4, .resize_target = 100, .preview = true},
     {.mode = mode_lossless}},
    {"CMYK converted to sRGB, resize asked: re-encoded",
     {.channels = 4, .to_srgb = true, .has_icc = true, .resize_target = 100},
     {.to_srgb = true, .has_icc = true, .keep_icc = true}},
    // A grey file's grey profile stays, and with it the greys it shows.
    {"grey file under a grey profile: no conversion, the profile stays",
     {.channels = 1, .to_srgb = true, .has_icc = true, .grey = true},
     {.grey = true, .has_icc = true, .keep_icc = true}},
    {"grey file without a profile that applies: no conversion, no profile",
     {.channels = 1, .to_srgb = true, .grey = true},
     {.grey = true}},
    // Where all metadata are to be kept, a grey file keeps whatever profile it has.
    {"grey file, keep all: whatever profile it has stays",
     {.channels = 1, .strip_level = 0, .grey = true},
     {.grey = true, .keep_icc = true}},
    {"colour file of grey pixels: no conversion, no profile",
     {.to_srgb = true, .has_icc = true, .grey = true},
     {.grey = true}},
    // Stays in colour: a one-component file would keep an RGB profile no viewer can apply to it.
    {"colour file of grey pixels, keep all: stays in colour with its profile",
     {.strip_level = 0, .has_icc = true, .grey = true},
     {.has_icc = true, .keep_icc = true}},
    {"colour file without profile keeps none",
     {.has_icc = false},
     {.keep_icc = false}},
    // Turned: the orientation goes with the Exif segment, and the picture would show sideways.
    {"strip all turns the picture, also with sRGB",
     {.strip_level = 2, .to_srgb = true, .has_icc = true},
     {.to_srgb = true, .rotate = true, .has_icc = true, .keep_icc = true}},
    {"strip all, upright picture: nothing to turn",
     {.strip_level = 2, .exif_orientation = 1},
     {.keep_exif = false}},
    {"orientation 1: the Exif segment is not kept",
     {.exif_orientation = 1},
     {.keep_exif = false}},
    {"level not given, lossless: level 1",
     {.mode = mode_lossless, .jpeg_level = jpeg_level_not_given},
     {.mode = mode_lossless, .jpeg_level = 1}},
    {"level not given, lossy: level 0",
     {.jpeg_level = jpeg_level_not_given},
     {.jpeg_level = 0}},
    {"a refused file keeps its level unsettled",
     {.channels = 4, .strip_level = 2, .jpeg_level = jpeg_level_not_given, .resize_target = 100},
     {.error = result_refused_jpeg, .mode = mode_lossless, .jpeg_level = jpeg_level_not_given}},
};
// clang-format on

TEST(jpeg_options, settle_by_the_rule_table) {
    for (const option_case& c : option_cases) {
        image_context ctx = jpeg_test::context_for(jpeg_test::engine_flags(), 1000);
        ctx.channels = c.in.channels;
        ctx.strip_level = c.in.strip_level;
        ctx.to_srgb = c.in.to_srgb;
        ctx.rotate = c.in.rotate;
        ctx.has_icc = c.in.has_icc;
        ctx.colours_not_srgb = c.in.colours_not_srgb;
        ctx.grey = c.in.grey;
        ctx.mode = c.in.mode;
        ctx.exif_orientation = c.in.exif_orientation;
        ctx.jpeg_level = c.in.jpeg_level;
        ctx.resize_target = c.in.resize_target;
        ctx.preview = c.in.preview;

        resolve_jpeg_options(&ctx);

        EXPECT_EQ(ctx.error, c.out.error) << c.name;
        EXPECT_EQ(ctx.mode, c.out.mode) << c.name;
        EXPECT_EQ(ctx.to_srgb, c.out.to_srgb) << c.name;
        EXPECT_EQ(ctx.rotate, c.out.rotate) << c.name;
        EXPECT_EQ(ctx.grey, c.out.grey) << c.name;
        EXPECT_EQ(ctx.has_icc, c.out.has_icc) << c.name;
        EXPECT_FALSE(ctx.to_grey) << c.name;
        // A refused file ends the rules before the metadata is settled.
        if (c.out.error == result_ok) {
            EXPECT_EQ(ctx.keep_icc, c.out.keep_icc) << c.name;
            EXPECT_EQ(ctx.keep_exif, c.out.keep_exif) << c.name;
        }
        EXPECT_EQ(ctx.jpeg_level, c.out.jpeg_level) << c.name;
    }
}

}  // namespace
