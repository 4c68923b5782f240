// The picture a viewer shows after every road and switch that may turn it: the input and the
// rewritten file are both put upright by ImageMagick (its -auto-orient reads the Exif
// orientation) and must show the same picture, of the same size, within the loss of the road.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "core/jpg/exif_orientation.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/support/process.h"

namespace {

using jpeg_test::bytes;
using jpeg_test::mean_error;
using jpeg_test::shown_pictures;
using jpeg_test::segment;
using test_support::read_file;
using test_support::write_file;

struct orientation_mode {
    const char* name;
    std::vector<std::string> switches;
    double allowed_error;  // mean per sample against the input as shown
};

// Lossless turns of the coefficients decode a shade apart from the decoded pixels turned (the
// chroma is upsampled the other way round); the lossy roads add their own loss.
constexpr double lossless_error = 1.5;
constexpr double lossy_error = 8.0;       // quality 90
constexpr double low_quality_error = 12.0;  // quality 80
constexpr double pixel_exact = 0.0;  // pixels not turned come through the lossless road unchanged

// Copies of `sources` (file name without extension, bytes) in a folder of the mode's name under
// `folder`, rewritten by one engine run with the mode's switches, which must succeed and print
// nothing. Returns the copies' paths, in the order of `sources`.
template <typename Sources>
std::vector<std::string> run_copies(const test_support::temp_folder& folder, const orientation_mode& mode,
                                    const Sources& sources) {
    const std::string run = folder / mode.name;
    std::filesystem::create_directory(run);
    std::vector<std::string> args = mode.switches;
    args.push_back("--");
    std::vector<std::string> files;
    for (const auto& [name, data] : sources) {
        files.push_back(run + "/" + name + ".jpg");
        write_file(files.back(), data);
        args.push_back(files.back());
    }
    const test_support::process_result r = test_support::run_process(CORE_PROGRAM, args);
    EXPECT_EQ(r.exit_code, 0) << mode.name;
    EXPECT_EQ(r.output, "") << mode.name;
    return files;
}

// Every road shows the picture upright and whole: after -strip, which takes the orientation with
// the Exif segment, a photo does not show sideways, and the lossy road crops no partial blocks of a
// turned picture (500 x 375 with orientation 6 becomes 375 x 500, not 368 x 500).
TEST(jpeg_orientation, every_road_shows_the_picture_upright_and_whole) {
    REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
    REQUIRE_TOOL("mogrify", "imagemagick");
    const orientation_mode modes[] = {
        {"default", {}, lossy_error},
        {"strip", {"-strip"}, lossy_error},
        {"rotate", {"-rotate"}, lossy_error},
        {"lossless rotate", {"-l", "-rotate"}, lossless_error},
        {"lossless strip", {"-l", "-strip"}, lossless_error},
        {"quality 80 rotate", {"-q=80", "-rotate"}, low_quality_error},
    };
    struct {
        const char* name;
        unsigned width, height;
    } const sizes[] = {{"aligned", 64, 48}, {"unaligned", 61, 45}};  // 4:2:0 blocks of 16 x 16

    test_support::temp_folder folder;
    const std::string inputs = folder / "inputs";
    std::filesystem::create_directory(inputs);
    std::map<std::string, bytes> sources;
    for (const auto& size : sizes) {
        bytes plain = jpeg_test::run_cjpeg(jpeg_test::make_ppm(size.width, size.height, jpeg_test::picture::colour),
                                           {"-quality", "95", "-sample", "2x2"});
        ASSERT_FALSE(plain.empty());
        for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
            std::string name = std::string(size.name) + "-" + std::to_string(orientation);
            sources[name] = jpeg_test::insert_segments(plain, {segment(0xE1, jpeg_test::exif_data(orientation))});
            write_file(inputs + "/" + name + ".jpg", sources[name]);
        }
    }
    const std::map<std::string, jpeg_test::decoded_image> expected = shown_pictures(inputs);
    ASSERT_EQ(expected.size(), sources.size());
    // The bounds tell a turned picture from an upright one: a mirrored or half-turned picture
    // lies far beyond them.
    for (const char* size : {"aligned", "unaligned"}) {
        for (int orientation : {2, 3, 4}) {
            const std::string name = std::string(size) + "-" + std::to_string(orientation);
            EXPECT_GT(mean_error(expected.at(name).pixels, expected.at(std::string(size) + "-1").pixels),
                      3 * low_quality_error)
                << name;
        }
    }

    for (const orientation_mode& mode : modes) {
        const std::string run = folder / mode.name;
        (void)run_copies(folder, mode, sources);
        // Where every segment is stripped, an orientation the pixels could not take stays as an
        // Exif segment of its own and nothing else.
        if (std::find(mode.switches.begin(), mode.switches.end(), "-strip") != mode.switches.end()) {
            int kept_alone = 0;
            for (const auto& [name, data] : sources) {
                std::optional<bytes> exif = jpeg_test::first_segment(read_file(run + "/" + name + ".jpg"), 0xE1);
                if (exif) {
                    const orientation_exif alone = orientation_exif_segment(exif_orientation(exif->data(), exif->size()));
                    EXPECT_EQ(*exif, bytes(alone.begin(), alone.end())) << mode.name << " " << name;
                    EXPECT_GT(exif_orientation(exif->data(), exif->size()), 1) << mode.name << " " << name;
                    ++kept_alone;
                }
            }
            // The lossy road turns every picture; the lossless one cannot turn the unaligned ones
            // that move partial blocks.
            EXPECT_EQ(kept_alone > 0, mode.switches[0] == "-l") << mode.name;
        }
        const std::map<std::string, jpeg_test::decoded_image> shown = shown_pictures(run);
        for (const auto& [name, picture] : expected) {
            auto it = shown.find(name);
            ASSERT_NE(it, shown.end()) << mode.name << " " << name;
            EXPECT_EQ(it->second.width, picture.width) << mode.name << " " << name;
            EXPECT_EQ(it->second.height, picture.height) << mode.name << " " << name;
            EXPECT_LT(mean_error(it->second.pixels, picture.pixels), mode.allowed_error) << mode.name << " " << name;
        }
    }
}

// What a file keeps of its Exif and how readers show it, for a grey picture stored in three
// components as for a colour one: the grey conversion turns nothing, so a turned photo keeps its
// whole Exif (camera, GPS, dates and orientation) with its pixels as stored, an upright one loses
// it at the default level as a colour one does, and exiftool, Pillow and ImageMagick (which put the
// picture upright by the orientation) and djpeg read the same picture as before. Under -l a grey
// picture's pixels are not turned, nor its whole Exif dropped.
TEST(jpeg_orientation, a_grey_picture_keeps_its_exif_as_a_colour_one_does) {
    REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
    REQUIRE_TOOL("djpeg", "libjpeg-turbo-progs");
    REQUIRE_TOOL("exiftool", "libimage-exiftool-perl");
    REQUIRE_TOOL("mogrify", "imagemagick");
    if (!jpeg_test::pillow_available()) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    struct source {
        const char* name;
        jpeg_test::picture kind;
        std::vector<std::string> cjpeg_args;
        unsigned components_after;
    } const pictures[] = {
        // As cameras' black-and-white modes store it: grey pixels in full-resolution YCbCr.
        {"grey", jpeg_test::picture::grey, {"-quality", "90", "-sample", "1x1"}, 1},
        {"colour", jpeg_test::picture::colour, {"-quality", "90"}, 3},
    };
    const std::uint16_t orientations[] = {1, 6, 8};
    constexpr unsigned width = 160, height = 80;  // as stored: a quarter turn shows it 80 x 160
    const orientation_mode modes[] = {
        {"lossless", {"-l"}, pixel_exact},
        {"lossless level 4", {"-l", "-jpg-s4"}, pixel_exact},
        {"lossy", {"-q=80"}, low_quality_error},
        {"lossy level 4", {"-q=80", "-jpg-s4"}, low_quality_error},
    };
    const std::vector<std::string> tags = {"-IFD0:Orientation", "-IFD0:Model", "-GPS:GPSLatitude",
                                           "-ExifIFD:DateTimeOriginal"};

    test_support::temp_folder folder;
    const std::string input_folder = folder / "inputs";
    std::filesystem::create_directory(input_folder);
    struct tagged_file {
        std::string name;
        const source* picture;
        std::uint16_t orientation;
        bytes stored_samples;  // its pixels as stored, by djpeg, in the components the result has
    };
    std::vector<tagged_file> cases;
    std::vector<std::string> inputs;
    // exiftool writes the tags as it writes a camera's: one run, a command per orientation.
    std::vector<std::string> tagging;
    for (std::uint16_t orientation : orientations) {
        if (!tagging.empty()) tagging.push_back("-execute");
        tagging.insert(tagging.end(), {"-q", "-overwrite_original", "-Orientation#=" + std::to_string(orientation),
                                       "-Make=Acme", "-Model=Acme Mono 1", "-DateTimeOriginal=2021:06:05 04:03:02",
                                       "-GPSLatitude=48.5", "-GPSLatitudeRef=N", "-GPSLongitude=2.25",
                                       "-GPSLongitudeRef=E"});
        for (const source& p : pictures) {
            cases.push_back({std::string(p.name) + "-" + std::to_string(orientation), &p, orientation, {}});
            inputs.push_back(input_folder + "/" + cases.back().name + ".jpg");
            write_file(inputs.back(), jpeg_test::run_cjpeg(jpeg_test::make_ppm(width, height, p.kind), p.cjpeg_args));
            tagging.push_back(inputs.back());
        }
    }
    ASSERT_EQ(test_support::run_process(*jpeg_test::find_tool("exiftool"), tagging).exit_code, 0);
    std::vector<std::pair<std::string, bytes>> sources;  // each case's name and tagged file
    for (std::size_t i = 0; i < cases.size(); ++i) {
        sources.emplace_back(cases[i].name, read_file(inputs[i]));
        std::optional<jpeg_test::decoded_image> stored = jpeg_test::decoded_by_djpeg(sources[i].second);
        ASSERT_TRUE(stored) << cases[i].name;
        // A grey picture's one component holds what each of the three equal samples held.
        cases[i].stored_samples = cases[i].picture->components_after == 1 ? jpeg_test::first_samples(*stored) : stored->pixels;
    }
    const std::vector<std::vector<std::string>> tags_before = jpeg_test::exiftool_tags(inputs, tags);
    const std::vector<std::optional<jpeg_test::decoded_image>> shown_before = jpeg_test::shown_by_pillow(inputs);
    const std::map<std::string, jpeg_test::decoded_image> magick_before = shown_pictures(input_folder);
    ASSERT_EQ(tags_before.size(), cases.size());
    ASSERT_EQ(shown_before.size(), cases.size());
    ASSERT_EQ(magick_before.size(), cases.size());
    // The bounds tell the two quarter turns apart: a picture turned the wrong way lies far beyond them.
    for (const source& p : pictures) {
        const std::string name = p.name;
        EXPECT_GT(mean_error(magick_before.at(name + "-6").pixels, magick_before.at(name + "-8").pixels),
                  3 * low_quality_error)
            << name;
    }

    for (const orientation_mode& mode : modes) {
        const std::string run = folder / mode.name;
        const std::vector<std::string> files = run_copies(folder, mode, sources);
        const std::vector<std::vector<std::string>> tags_after = jpeg_test::exiftool_tags(files, tags);
        const std::vector<std::optional<jpeg_test::decoded_image>> shown_after = jpeg_test::shown_by_pillow(files);
        const std::map<std::string, jpeg_test::decoded_image> magick_after = shown_pictures(run);
        ASSERT_EQ(tags_after.size(), cases.size()) << mode.name;
        ASSERT_EQ(shown_after.size(), cases.size()) << mode.name;

        for (std::size_t i = 0; i < cases.size(); ++i) {
            const tagged_file& c = cases[i];
            const std::string where = std::string(mode.name) + ", " + c.name;
            const bytes after = read_file(files[i]);
            ASSERT_LT(after.size(), sources[i].second.size()) << where;
            // The default level keeps the whole Exif only for an orientation a viewer must apply.
            EXPECT_EQ(tags_after[i], c.orientation == 1 ? std::vector<std::string>(tags.size(), "-") : tags_before[i])
                << where;

            // The pixels as stored: not turned, the grey ones in one component.
            const std::optional<jpeg_test::decoded_image> stored = jpeg_test::decoded_by_djpeg(after);
            ASSERT_TRUE(stored) << where;
            EXPECT_EQ(stored->components, c.picture->components_after) << where;
            EXPECT_EQ(stored->width, width) << where;
            EXPECT_EQ(stored->height, height) << where;
            EXPECT_LE(mean_error(stored->pixels, c.stored_samples), mode.allowed_error) << where;

            // The picture as Pillow and ImageMagick show it: upright, of the same size, the same pixels.
            ASSERT_TRUE(shown_before[i] && shown_after[i]) << where;
            ASSERT_TRUE(magick_after.contains(c.name)) << where;
            const std::pair<const jpeg_test::decoded_image&, const jpeg_test::decoded_image&> shown[] = {
                {*shown_before[i], *shown_after[i]}, {magick_before.at(c.name), magick_after.at(c.name)}};
            for (const auto& [before, now] : shown) {
                EXPECT_EQ(now.width, before.width) << where;
                EXPECT_EQ(now.height, before.height) << where;
                EXPECT_LE(mean_error(now.pixels, before.pixels), mode.allowed_error) << where;
            }
        }
    }
}

}  // namespace
