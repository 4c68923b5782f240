// A grey picture under a colour profile, stored in three components or in one, through every
// road of the built engine: the colours a colour-managed viewer shows (the decoded pixels through
// the file's profile to sRGB, by Little CMS) must stay what they were. Only a profile that shows
// every grey as sRGB does lets a three-component picture become a one-component file.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>

#include "tests/jpeg/icc_test_profiles.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/support/process.h"

namespace {

using jpeg_test::bytes;
using test_support::read_file;
using test_support::write_file;

struct shown_picture {
    unsigned components = 0;  // of the file
    bytes rgb;                // what a colour-managed viewer shows, 3 samples a pixel
};

// The decoded pixels (a grey file's as RGB) through the file's own profile to sRGB, or as they
// are without one.
std::optional<shown_picture> shown_colours(const bytes& jpeg) {
    std::optional<jpeg_test::decoded_image> image = jpeg_test::decode(jpeg);
    if (!image || (image->components != 1 && image->components != 3)) return std::nullopt;
    shown_picture shown {image->components, {}};
    for (std::uint8_t v : image->pixels) {
        shown.rgb.insert(shown.rgb.end(), image->components == 1 ? 3u : 1u, v);
    }
    const bytes profile = jpeg_test::embedded_profile(jpeg);
    if (profile.empty()) return shown;
    cmsHPROFILE source = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // A grey profile applies to the samples of a one-component file, an RGB one to RGB pixels;
    // viewers pass over a profile of the other kind.
    const bool grey_profile = source != nullptr && cmsGetColorSpace(source) == cmsSigGrayData;
    const bool applies = source != nullptr && grey_profile == (image->components == 1);
    cmsHTRANSFORM t = applies ? cmsCreateTransform(source, grey_profile ? TYPE_GRAY_8 : TYPE_RGB_8, srgb, TYPE_RGB_8,
                                                   INTENT_PERCEPTUAL, 0)
                              : nullptr;
    if (t != nullptr) {
        const bytes input = grey_profile ? image->pixels : shown.rgb;
        cmsDoTransform(t, input.data(), shown.rgb.data(), static_cast<cmsUInt32Number>(shown.rgb.size() / 3));
        cmsDeleteTransform(t);
    }
    cmsCloseProfile(srgb);
    if (source != nullptr) cmsCloseProfile(source);
    if (applies && t == nullptr) return std::nullopt;
    return shown;
}

int largest_difference(const bytes& a, const bytes& b) {
    if (a.size() != b.size()) return 256;
    int largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(int {a[i]} - int {b[i]}));
    return largest;
}

double mean_shift(const bytes& after, const bytes& before) {
    if (after.size() != before.size() || after.empty()) return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < after.size(); ++i) sum += int {after[i]} - int {before[i]};
    return sum / static_cast<double>(after.size());
}

// Grey pixels under a profile keep their colours on every road: never a one-component file without
// the profile (nor, at "-l -nostrip", one that keeps an RGB profile no viewer can apply to it),
// under which, for the wide-gamut profile, every grey would show some 18 levels darker.
TEST(jpeg_grey_profile, grey_under_a_profile_keeps_its_colours_on_every_road) {
    REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
    const bytes grey_ppm = jpeg_test::make_ppm(96, 64, jpeg_test::picture::grey);
    const bytes colour_file = jpeg_test::run_cjpeg(grey_ppm, {"-quality", "95", "-sample", "1x1"});
    const bytes grey_file = jpeg_test::run_cjpeg(grey_ppm, {"-quality", "95", "-grayscale"});
    ASSERT_FALSE(colour_file.empty());
    ASSERT_FALSE(grey_file.empty());
    const bytes wide = jpeg_test::prophoto_like_profile();
    const bytes srgb = jpeg_test::srgb_profile();
    const bytes linear = jpeg_test::linear_grey_profile();
    struct {
        const char* name;
        const bytes* picture;
        const bytes* profile;
        std::vector<std::string> switches;
        unsigned components;  // of the result
        bool profile_kept;
        bool lossless;  // the colours shown stay within 1 level everywhere, else on the mean
    } const cases[] = {
        {"wide gamut, lossy", &colour_file, &wide, {}, 3, true, false},
        {"wide gamut, lossy, keep all", &colour_file, &wide, {"-nostrip"}, 3, true, false},
        {"wide gamut, lossy, strip", &colour_file, &wide, {"-strip"}, 3, true, false},
        {"wide gamut, lossy, level 2", &colour_file, &wide, {"-jpg-s2"}, 3, true, false},
        {"wide gamut, lossless", &colour_file, &wide, {"-l"}, 3, true, true},
        {"wide gamut, lossless, keep all", &colour_file, &wide, {"-l", "-nostrip"}, 3, true, true},
        {"wide gamut, lossless, strip", &colour_file, &wide, {"-l", "-strip"}, 3, true, true},
        {"wide gamut, lossless, level 3", &colour_file, &wide, {"-l", "-jpg-s3"}, 3, true, true},
        // Converted first: the greys are sRGB greys then, and the profile has nothing to say.
        {"wide gamut, converted", &colour_file, &wide, {"-srgb"}, 3, false, false},
        {"wide gamut, converted, strip", &colour_file, &wide, {"-srgb", "-strip"}, 3, false, false},
        {"sRGB, lossy", &colour_file, &srgb, {}, 1, false, false},
        {"sRGB, lossless", &colour_file, &srgb, {"-l"}, 1, false, true},
        {"sRGB, lossless, level 3", &colour_file, &srgb, {"-l", "-jpg-s3"}, 1, false, true},
        {"sRGB, lossless, strip", &colour_file, &srgb, {"-l", "-strip"}, 1, false, true},
        // Keeping every segment keeps the profile, which a grey file could not carry.
        {"sRGB, lossless, keep all", &colour_file, &srgb, {"-l", "-nostrip"}, 3, true, true},
        // A grey file keeps its grey profile on every road, "-nostrip" included: without it every
        // grey would show some 60 levels darker.
        {"grey file, linear greys, lossy", &grey_file, &linear, {}, 1, true, false},
        {"grey file, linear greys, lossy, keep all", &grey_file, &linear, {"-nostrip"}, 1, true, false},
        {"grey file, linear greys, lossy, strip", &grey_file, &linear, {"-strip"}, 1, true, false},
        {"grey file, linear greys, lossless", &grey_file, &linear, {"-l"}, 1, true, true},
        {"grey file, linear greys, lossless, strip", &grey_file, &linear, {"-l", "-strip"}, 1, true, true},
        // No viewer applies an RGB profile to a grey file: it may go.
        {"grey file, RGB profile, lossless", &grey_file, &wide, {"-l"}, 1, false, true},
    };
    test_support::temp_folder folder;
    for (const auto& c : cases) {
        const bytes source = jpeg_test::insert_segments(*c.picture, {jpeg_test::segment(0xE2, jpeg_test::icc_data(*c.profile))});
        const std::optional<shown_picture> before = shown_colours(source);
        ASSERT_TRUE(before) << c.name;
        const std::string path = folder / "grey.jpg";
        write_file(path, source);
        std::vector<std::string> args = c.switches;
        args.insert(args.end(), {"--", path});
        test_support::process_result run = test_support::run_process(CORE_PROGRAM, args);
        EXPECT_EQ(run.exit_code, 0) << c.name;
        EXPECT_EQ(run.output, "") << c.name;
        const bytes result = read_file(path);
        EXPECT_LT(result.size(), source.size()) << c.name;
        const std::optional<shown_picture> after = shown_colours(result);
        ASSERT_TRUE(after) << c.name;
        EXPECT_EQ(after->components, c.components) << c.name;
        EXPECT_EQ(!jpeg_test::embedded_profile(result).empty(), c.profile_kept) << c.name;
        if (c.lossless) {
            EXPECT_LE(largest_difference(after->rgb, before->rgb), 1) << c.name;
        } else {
            EXPECT_LE(std::abs(mean_shift(after->rgb, before->rgb)), 1.0) << c.name;
        }
    }
    // The comparison means something: the wide-gamut greys shown without their profile are
    // far off.
    for (const bytes* profile : {&wide, &linear}) {
        const bytes& picture = profile == &wide ? colour_file : grey_file;
        const std::optional<shown_picture> unmanaged = shown_colours(picture);
        const std::optional<shown_picture> managed =
            shown_colours(jpeg_test::insert_segments(picture, {jpeg_test::segment(0xE2, jpeg_test::icc_data(*profile))}));
        ASSERT_TRUE(unmanaged && managed);
        EXPECT_GT(std::abs(mean_shift(unmanaged->rgb, managed->rgb)), 10.0);
    }
}

}  // namespace
