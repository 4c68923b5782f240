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

// Used to show photos sideways after -strip (the orientation went with the Exif segment), and
// to crop the partial blocks of every turned picture on the lossy road (500 x 375 with
// orientation 6 became 368 x 500).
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
        std::filesystem::create_directory(run);
        std::vector<std::string> args = mode.switches;
        for (const auto& [name, data] : sources) {
            write_file(run + "/" + name + ".jpg", data);
            args.push_back(run + "/" + name + ".jpg");
        }
        test_support::process_result r = test_support::run_process(CORE_PROGRAM, args);
        EXPECT_EQ(r.exit_code, 0) << mode.name;
        EXPECT_EQ(r.output, "") << mode.name;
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

}  // namespace
