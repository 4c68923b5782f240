// How a decoder settles the coding of a file's components, against the JPEG library's own
// reading of files with every combination of JFIF header, Adobe transform and component numbers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/jpg/jpeg_colour_coding.h"
#include "core/jpg/jpeg_pixel_reader.h"
#include "tests/jpeg/jpeg_fixtures.h"

namespace {

using jpeg_test::bytes;
using jpeg_test::picture;
using jpeg_test::segment;

constexpr int app0 = 0xE0, app14 = 0xEE;

const bytes jfif = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
bytes adobe_data(std::uint8_t transform) { return {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, transform}; }

// `jpeg` without its segments, then with the JFIF header when asked and the Adobe segment of
// `transform` when there is one.
bytes with_signals(const bytes& jpeg, bool with_jfif, std::optional<std::uint8_t> transform) {
    std::vector<bytes> segments;
    if (with_jfif) segments.push_back(segment(app0, jfif));
    if (transform) segments.push_back(segment(app14, adobe_data(*transform)));
    return jpeg_test::insert_segments(jpeg_test::strip_segments(jpeg), segments);
}

// The engine's reading of `jpeg` beside the library's, or a note on what failed.
std::string compare_readings(const bytes& jpeg) {
    jpeg_pixel_reader reader(jpeg.data(), jpeg.size());
    if (!reader.read_header(true)) return "unreadable";
    colour_coding_signals signals;
    for (const jpeg_segment& s : reader.saved_segments()) signals.note(s.code, s.data.data(), s.data.size());
    const J_COLOR_SPACE ours = colour_coding_read(reader.components(), signals);
    if (ours == reader.colour_space()) return "";
    return "read as " + std::to_string(ours) + ", the library reads " + std::to_string(reader.colour_space());
}

// Every decision agrees with the library's: the JFIF header before the Adobe segment before the
// component numbers for three components, the Adobe transform alone for four, grey for one, and
// a later Adobe segment over an earlier one.
TEST(jpeg_colour_coding, reads_as_the_library_does) {
    REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
    const bytes ppm = jpeg_test::make_ppm(16, 16, picture::colour);
    const bytes ycbcr = jpeg_test::run_cjpeg(ppm, {"-quality", "80"});
    const bytes grey = jpeg_test::run_cjpeg(ppm, {"-grayscale", "-quality", "80"});
    ASSERT_FALSE(ycbcr.empty());
    ASSERT_FALSE(grey.empty());
    const std::vector<std::optional<std::uint8_t>> transforms = {std::nullopt, 0, 1, 2, 7};
    const std::vector<std::vector<std::uint8_t>> numberings = {{1, 2, 3}, {'R', 'G', 'B'}, {'r', 'g', 'b'}, {0, 1, 2}};
    for (const bool with_jfif : {false, true}) {
        for (const std::optional<std::uint8_t>& transform : transforms) {
            const std::string name = std::string(with_jfif ? "JFIF, " : "") + "Adobe " +
                                     (transform ? std::to_string(*transform) : std::string("none"));
            for (const std::vector<std::uint8_t>& ids : numberings) {
                const bytes file = jpeg_test::with_component_ids(with_signals(ycbcr, with_jfif, transform), ids);
                EXPECT_EQ(compare_readings(file), "") << name << ", numbers " << int {ids[0]} << " " << int {ids[1]};
            }
            for (const jpeg_test::cmyk_coding coding : {jpeg_test::cmyk_coding::plain, jpeg_test::cmyk_coding::ycck}) {
                const bytes file = with_signals(jpeg_test::make_cmyk_jpeg(16, 16, coding), with_jfif, transform);
                EXPECT_EQ(compare_readings(file), "") << name << ", four components";
            }
            EXPECT_EQ(compare_readings(with_signals(grey, with_jfif, transform)), "") << name << ", grey";
        }
    }
    const bytes two_adobe = jpeg_test::insert_segments(jpeg_test::strip_segments(ycbcr),
                                                       {segment(app14, adobe_data(1)), segment(app14, adobe_data(0))});
    EXPECT_EQ(compare_readings(two_adobe), "") << "two Adobe segments";
}

}  // namespace
