#include <gtest/gtest.h>

#include <string>

#include "core/jpg/jpeg_optimizer.h"
#include "tests/jpeg/jpeg_fixtures.h"

namespace {

using jpeg_test::bytes;
using jpeg_test::picture;
using jpeg_test::segment;

// A file carrying each kind of metadata: Exif with an orientation, XMP, an ICC profile and a
// comment, behind cjpeg's JFIF segment.
bytes with_metadata(const bytes& jpeg) {
    return jpeg_test::insert_segments(jpeg, {
                                                segment(0xE1, jpeg_test::exif_data(6)),
                                                segment(0xE1, jpeg_test::xmp_data("harbour")),
                                                segment(0xE2, jpeg_test::icc_data(jpeg_test::srgb_profile())),
                                                segment(0xFE, {'a', ' ', 'n', 'o', 't', 'e'}),
                                            });
}

const std::vector<std::string> read_tags = {"-IFD0:Orientation", "-ICC_Profile:ProfileClass", "-XMP-dc:Title",
                                            "-File:Comment"};

// Read back by exiftool: what each strip level keeps of Exif, ICC, XMP and the comment.
TEST(jpeg_markers, are_kept_by_strip_level) {
    REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
    REQUIRE_TOOL("exiftool", "libimage-exiftool-perl");
    const bytes colour = with_metadata(jpeg_test::run_cjpeg(jpeg_test::make_ppm(64, 48, picture::colour), {}));
    const bytes grey3 = with_metadata(jpeg_test::run_cjpeg(jpeg_test::make_ppm(64, 48, picture::grey), {}));
    const std::vector<std::string> none = {"-", "-", "-", "-"};
    struct marker_case {
        const char* name;
        const bytes* input;
        std::uint8_t strip_level;
        std::uint8_t level;
        std::vector<std::string> expected;
    };
    const marker_case cases[] = {
        {"keep all", &colour, 0, 1, {"6", "mntr", "harbour", "a note"}},
        {"default: the orientation and the profile", &colour, 1, 1, {"6", "mntr", "-", "-"}},
        {"strip", &colour, 2, 1, none},
        // The second pass of a grey conversion keeps every marker.
        {"keep all, grey conversion in two passes", &grey3, 0, 4, {"6", "mntr", "harbour", "a note"}},
        // The grey conversion turns nothing: the Exif goes over as a colour file's does.
        {"default, grey conversion: the orientation stays", &grey3, 1, 4, {"6", "-", "-", "-"}},
    };
    test_support::temp_folder folder;
    std::vector<std::string> files;
    for (const marker_case& c : cases) {
        std::string path = folder / ("case" + std::to_string(files.size()) + ".jpg");
        test_support::write_file(path, *c.input);
        default_flags flags = jpeg_test::engine_flags();
        flags.lossless = true;
        flags.strip_level = c.strip_level;
        flags.jpeg_level = c.level;
        image_context ctx = jpeg_test::context_for(flags, c.input->size());
        optimize_jpeg(path.c_str(), &ctx);
        EXPECT_EQ(ctx.error, result_ok) << c.name;
        EXPECT_LT(test_support::read_file(path).size(), c.input->size()) << c.name;
        files.push_back(path);
    }
    std::vector<std::vector<std::string>> rows = jpeg_test::exiftool_tags(files, read_tags);
    ASSERT_EQ(rows.size(), std::size(cases));
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], cases[i].expected) << cases[i].name;
}

}  // namespace
