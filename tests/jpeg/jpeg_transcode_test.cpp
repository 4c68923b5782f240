#include "core/jpg/jpeg_transcode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/jpg/exif_orientation.h"
#include "core/jpg/jpeg_optimizer.h"
#include "core/jpg/jpeg_options.h"
#include "core/jpg/jpeg_probe.h"
#include "tests/jpeg/jpeg_fixtures.h"

namespace {

using jpeg_test::bytes;
using jpeg_test::decode;
using jpeg_test::picture;
using jpeg_test::segment;

constexpr int app1 = 0xE1;
constexpr int app14 = 0xEE;

struct run_options {
    std::uint8_t level = 1;
    std::uint8_t strip_level = 1;
    bool rotate = false;
};

struct run_outcome {
    image_context ctx;
    bytes after;
};

// The JPEG road in-process, on a lossless run with the given switches.
run_outcome optimise(const bytes& jpeg, const run_options& options) {
    test_support::temp_folder folder;
    std::string path = folder / "in.jpg";
    test_support::write_file(path, jpeg);
    default_flags flags = jpeg_test::engine_flags();
    flags.lossless = true;
    flags.jpeg_level = options.level;
    flags.strip_level = options.strip_level;
    flags.rotate = options.rotate;
    run_outcome outcome {jpeg_test::context_for(flags, jpeg.size()), {}};
    optimize_jpeg(path.c_str(), &outcome.ctx);
    outcome.after = test_support::read_file(path);
    return outcome;
}

// The transcode of a preview, which writes its result whatever the size, so that every level's
// output can be looked at; empty when nothing was written.
bytes transcode_whatever_its_size(const bytes& jpeg, std::uint8_t level, std::uint8_t strip_level) {
    test_support::temp_folder folder;
    std::string source = folder / "in.jpg";
    std::string destination = folder / "preview.jpg";
    test_support::write_file(source, jpeg);
    default_flags flags = jpeg_test::engine_flags();
    flags.lossless = true;
    flags.jpeg_level = level;
    flags.strip_level = strip_level;
    image_context ctx = jpeg_test::context_for(flags, jpeg.size());
    if (probe_jpeg(source.c_str(), &ctx) != result_ok) return {};
    resolve_jpeg_options(&ctx);
    ctx.preview = true;
    if (transcode_jpeg(source.c_str(), destination.c_str(), &ctx) != result_ok) return {};
    return std::filesystem::exists(destination) ? test_support::read_file(destination) : bytes {};
}

// Decoded pixels of `after` are those of `before`; for a grey conversion, the one sample of
// `after` is each of the three equal samples of `before`.
void expect_same_pixels(const bytes& before, const bytes& after, const std::string& name) {
    std::optional<jpeg_test::decoded_image> a = decode(before);
    std::optional<jpeg_test::decoded_image> b = decode(after);
    ASSERT_TRUE(a && b) << name;
    ASSERT_EQ(a->width, b->width) << name;
    ASSERT_EQ(a->height, b->height) << name;
    if (a->components == 3 && b->components == 1) {
        EXPECT_EQ(jpeg_test::first_samples(*a), b->pixels) << name;
    } else {
        ASSERT_EQ(a->components, b->components) << name;
        EXPECT_EQ(a->pixels, b->pixels) << name;
    }
}

class jpeg_transcode : public ::testing::Test {
protected:
    void SetUp() override {
        if (!jpeg_test::find_tool("cjpeg") || !jpeg_test::find_tool("jpegtran")) {
            GTEST_SKIP() << "cjpeg and jpegtran (libjpeg-turbo-progs) are not installed";
        }
    }
    bytes colour_ppm = jpeg_test::make_ppm(64, 48, picture::colour);
    bytes grey_ppm = jpeg_test::make_ppm(64, 48, picture::grey);
};

TEST_F(jpeg_transcode, keeps_every_pixel_at_every_level) {
    struct fixture {
        const char* name;
        bytes jpeg;
        std::uint8_t components_after;
    };
    const fixture fixtures[] = {
        // 4:2:0 at level 2 keeps the last scan of the third component.
        {"baseline 4:2:0", jpeg_test::run_cjpeg(colour_ppm, {"-quality", "85"}), 3},
        {"progressive", jpeg_test::run_cjpeg(colour_ppm, {"-progressive"}), 3},
        {"grey", jpeg_test::run_cjpeg(grey_ppm, {"-grayscale"}), 1},
        {"4:4:4", jpeg_test::run_cjpeg(colour_ppm, {"-sample", "1x1"}), 3},
        {"4:2:2", jpeg_test::run_cjpeg(colour_ppm, {"-sample", "2x1"}), 3},
        {"restart markers", jpeg_test::run_cjpeg(colour_ppm, {"-restart", "1B"}), 3},
        {"size off the block grid", jpeg_test::run_cjpeg(jpeg_test::make_ppm(61, 45, picture::colour), {}), 3},
        {"all-grey colour file becomes grey", jpeg_test::run_cjpeg(grey_ppm, {"-sample", "1x1"}), 1},
        {"RGB-coded", jpeg_test::run_cjpeg(colour_ppm, {"-rgb"}), 3},
        {"CMYK", jpeg_test::make_cmyk_jpeg(40, 24), 4},
        // Its Adobe segment alone declares the coding: stripping must keep it.
        {"YCCK", jpeg_test::make_cmyk_jpeg(40, 24, jpeg_test::cmyk_coding::ycck), 4},
    };
    for (const fixture& f : fixtures) {
        ASSERT_FALSE(f.jpeg.empty()) << f.name;
        for (std::uint8_t level = 0; level <= 4; ++level) {
            std::string name = std::string(f.name) + " at level " + std::to_string(level);
            run_outcome run = optimise(f.jpeg, {.level = level});
            EXPECT_EQ(run.ctx.error, result_ok) << name;
            EXPECT_LE(run.after.size(), f.jpeg.size()) << name;
            if (run.after != f.jpeg) expect_same_pixels(f.jpeg, run.after, name);

            // Every output, also those not smaller than their source.
            for (std::uint8_t strip_level = 0; strip_level <= 2; ++strip_level) {
                std::string variant = name + ", strip level " + std::to_string(strip_level);
                bytes output = transcode_whatever_its_size(f.jpeg, level, strip_level);
                ASSERT_FALSE(output.empty()) << variant;
                expect_same_pixels(f.jpeg, output, variant);
                EXPECT_EQ(decode(output)->components, f.components_after) << variant;
                EXPECT_EQ(jpeg_test::is_progressive(output), level >= 2) << variant;
            }
        }
    }
}

// An output that outgrows the first block of its memory destination, while the entropy coder holds
// its own copies of the output pointers, is written whole: the bytes coded since the coder last
// handed them back are not lost, and the written file is not corrupt.
TEST_F(jpeg_transcode, writes_outputs_that_outgrow_their_first_block_whole) {
    const bytes source = test_support::read_file(JPEG_FIXTURE_DIR "/outgrows-first-output-block.jpg");
    for (std::uint8_t strip_level = 0; strip_level <= 2; ++strip_level) {
        bytes output = transcode_whatever_its_size(source, 0, strip_level);
        ASSERT_GT(output.size(), source.size());
        expect_same_pixels(source, output, "strip level " + std::to_string(strip_level));
    }
}

const char* const jpegtran_transform[][2] = {
    {nullptr, nullptr},       {nullptr, nullptr},       {"-flip", "horizontal"}, {"-rotate", "180"},
    {"-flip", "vertical"},    {"-transpose", nullptr},  {"-rotate", "90"},       {"-transverse", nullptr},
    {"-rotate", "270"},
};

std::vector<std::string> jpegtran_args(int orientation, const char* edge_rule) {
    std::vector<std::string> args {edge_rule};
    for (const char* a : jpegtran_transform[orientation]) {
        if (a != nullptr) args.emplace_back(a);
    }
    return args;
}

// With -rotate each orientation gives the pixels of jpegtran -perfect; where jpegtran refuses
// (edges off the block grid that the transform would move), the file keeps its pixels and its tag.
TEST_F(jpeg_transcode, applies_each_orientation_like_a_perfect_jpegtran) {
    struct size_case {
        unsigned width, height;
        bool on_block_grid;  // 4:2:0 blocks are 16 x 16
    };
    test_support::temp_folder folder;
    std::vector<std::string> outputs;
    std::vector<std::string> tags_expected;  // exiftool's reading of each output
    for (size_case size : {size_case {64, 48, true}, size_case {61, 45, false}}) {
        bytes plain = jpeg_test::run_cjpeg(jpeg_test::make_ppm(size.width, size.height, picture::colour),
                                           {"-quality", "80"});
        for (int orientation = 2; orientation <= 8; ++orientation) {
            std::string name = std::to_string(size.width) + " wide, orientation " + std::to_string(orientation);
            bytes tagged = jpeg_test::insert_segments(plain, {segment(app1, jpeg_test::exif_data(orientation))});
            bytes expected = jpeg_test::run_jpegtran(tagged, jpegtran_args(orientation, "-perfect"));
            if (size.on_block_grid) {
                ASSERT_FALSE(expected.empty()) << name;
            }
            run_outcome run = optimise(tagged, {.rotate = true});
            ASSERT_EQ(run.ctx.error, result_ok) << name;
            ASSERT_NE(run.after, tagged) << name;
            if (expected.empty()) {
                // Refused: transcoded as it stands, the tag still says how to show it.
                expect_same_pixels(tagged, run.after, name);
                EXPECT_EQ(run.ctx.exif_orientation, orientation) << name;
                tags_expected.push_back(std::to_string(orientation));
            } else {
                expect_same_pixels(expected, run.after, name);
                EXPECT_EQ(run.ctx.exif_orientation, 1) << name;
                tags_expected.push_back("-");  // gone with the Exif segment: viewers take 1
            }
            outputs.push_back(folder / (name + ".jpg"));
            test_support::write_file(outputs.back(), run.after);
        }
    }
    if (!jpeg_test::find_tool("exiftool")) GTEST_SKIP() << "exiftool (libimage-exiftool-perl) is not installed";
    std::vector<std::vector<std::string>> rows = jpeg_test::exiftool_tags(outputs, {"-IFD0:Orientation"});
    ASSERT_EQ(rows.size(), outputs.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i], std::vector<std::string> {tags_expected[i]}) << outputs[i];
    }
}

// A grey conversion alone turns nothing: the pixels stay as stored and the Exif segment goes over
// whole beside them, at the one-pass and the two-pass levels; "-rotate" turns them as for a colour
// file and drops the segment. The pixels are never turned by the orientation with the whole Exif
// dropped at the default level, nor turned at strip level 0 while the tag goes over unchanged,
// which would have viewers turn them a second time.
TEST_F(jpeg_transcode, grey_conversion_turns_only_what_rotate_asks) {
    const bytes grey3 = jpeg_test::run_cjpeg(grey_ppm, {"-quality", "90"});
    struct {
        const char* name;
        std::uint8_t strip_level;
        bool rotate;
        std::uint16_t orientation;
    } const cases[] = {
        {"keep all, quarter turn", 0, false, 6},
        {"default, quarter turn", 1, false, 6},
        {"default, half turn", 1, false, 3},
        {"default, rotate, quarter turn", 1, true, 6},
        {"default, rotate, half turn", 1, true, 3},
    };
    for (const auto& c : cases) {
        const bytes exif = jpeg_test::exif_data(c.orientation);
        const bytes tagged = jpeg_test::insert_segments(grey3, {segment(app1, exif)});
        std::vector<std::string> turn = jpegtran_args(c.orientation, "-perfect");
        turn.emplace_back("-grayscale");
        const bytes turned = jpeg_test::run_jpegtran(tagged, turn);
        for (std::uint8_t level : {1, 4}) {
            const std::string name = std::string(c.name) + ", level " + std::to_string(level);
            run_outcome run = optimise(tagged, {.level = level, .strip_level = c.strip_level, .rotate = c.rotate});
            ASSERT_NE(run.after, tagged) << name;
            EXPECT_EQ(decode(run.after)->components, 1u) << name;
            expect_same_pixels(c.rotate ? turned : tagged, run.after, name);
            if (c.rotate) {
                EXPECT_TRUE(jpeg_test::segment_codes(run.after).empty()) << name;  // the orientation is in the pixels
            } else {
                EXPECT_EQ(jpeg_test::first_segment(run.after, app1), std::optional<bytes>(exif)) << name;
            }
        }
    }
}

// The second grey pass is compared with the size to beat, not with the first (fastest, larger)
// pass: a result larger than the size to beat never replaces the file.
TEST_F(jpeg_transcode, grey_passes_never_write_what_does_not_beat_the_size_to_beat) {
    bytes grey3 = jpeg_test::run_cjpeg(grey_ppm, {"-quality", "90"});
    test_support::temp_folder folder;
    std::string source = folder / "in.jpg";
    test_support::write_file(source, grey3);

    auto transcode_with_size_to_beat = [&](std::uint32_t size_to_beat, const std::string& destination) {
        default_flags flags = jpeg_test::engine_flags();
        flags.jpeg_level = 4;
        image_context ctx = jpeg_test::context_for(flags, grey3.size());
        EXPECT_EQ(probe_jpeg(source.c_str(), &ctx), result_ok);
        ctx.mode = mode_lossless;
        resolve_jpeg_options(&ctx);
        ctx.input_size = size_to_beat;
        EXPECT_EQ(transcode_jpeg(source.c_str(), destination.c_str(), &ctx), result_ok);
        EXPECT_TRUE(ctx.to_grey);
        return ctx.output_size;
    };
    std::string best = folder / "best.jpg";
    std::uint32_t best_size = transcode_with_size_to_beat(static_cast<std::uint32_t>(grey3.size()), best);
    ASSERT_EQ(test_support::read_file(best).size(), best_size);

    std::string equal = folder / "equal.jpg";
    transcode_with_size_to_beat(best_size, equal);
    EXPECT_FALSE(std::filesystem::exists(equal));
}

// At strip level 2 the Adobe segment stays: without it, a file whose components are RGB under
// numbers that decoders otherwise take for YCbCr would change colour.
TEST_F(jpeg_transcode, keeps_the_colour_transform_segment_when_stripping) {
    bytes rgb = jpeg_test::run_cjpeg(colour_ppm, {"-rgb", "-quality", "90"});
    // Component numbers 1, 2, 3 instead of 'R', 'G', 'B', in the frame and the scan header.
    for (std::size_t i = 2; i + 12 < rgb.size(); ++i) {
        if (rgb[i] == 0xFF && rgb[i + 1] == 0xC0) {
            for (int k = 0; k < 3; ++k) rgb[i + 10 + 3 * k] = static_cast<std::uint8_t>(k + 1);
        }
        if (rgb[i] == 0xFF && rgb[i + 1] == 0xDA) {
            for (int k = 0; k < 3; ++k) rgb[i + 5 + 2 * k] = static_cast<std::uint8_t>(k + 1);
            break;
        }
    }
    run_outcome run = optimise(rgb, {.level = 2, .strip_level = 2});
    ASSERT_NE(run.after, rgb);
    expect_same_pixels(rgb, run.after, "RGB-coded, stripped");
    EXPECT_EQ(jpeg_test::segment_codes(run.after), std::vector<int> {app14});
}

TEST_F(jpeg_transcode, leaves_damaged_files_alone) {
    bytes colour = jpeg_test::run_cjpeg(colour_ppm, {"-quality", "90"});
    bytes truncated(colour.begin(), colour.begin() + static_cast<std::ptrdiff_t>(colour.size() * 3 / 4));
    bytes bad_data = colour;
    bad_data[bad_data.size() - 40] = 0xFF;  // a marker in the middle of the entropy-coded data
    bad_data[bad_data.size() - 39] = 0xD3;
    for (const bytes* damaged : {&truncated, &bad_data}) {
        run_outcome run = optimise(*damaged, {.level = 2});
        EXPECT_EQ(run.after, *damaged);
    }
}

// A progressive file whose last scans are missing stays as it is: transcoded into a complete one
// with the same coefficients, it would be shown without the smoothing decoders give an incomplete
// file: other pixels.
TEST_F(jpeg_transcode, leaves_incomplete_progressive_files_alone) {
    const bytes progressive = jpeg_test::run_cjpeg(colour_ppm, {"-progressive", "-quality", "90"});
    const bytes incomplete = jpeg_test::keep_first_scans(progressive, 6);  // of 10
    ASSERT_LT(incomplete.size(), progressive.size());
    ASSERT_TRUE(decode(incomplete).has_value());  // shows, blurred where bits are missing
    for (std::uint8_t level = 0; level <= 4; ++level) {
        EXPECT_TRUE(transcode_whatever_its_size(incomplete, level, 1).empty()) << int {level};
    }
    EXPECT_FALSE(transcode_whatever_its_size(progressive, 1, 1).empty());

    // The fuzz target's find: scans dropped and garbage in their place.
    const bytes found = test_support::read_file(JPEG_FIXTURE_DIR "/progressive-missing-last-scans.jpg");
    EXPECT_TRUE(transcode_whatever_its_size(found, 1, 1).empty());
}

// Every coefficient an 8-bit file can hold is transcoded at every level, whatever order the
// new scans put the blocks in; one no 8-bit encoder can code is refused before the encoder
// meets it (it would fail inside its scan search and leave its buffers behind).
TEST_F(jpeg_transcode, takes_the_coefficients_of_8_bit_data_only) {
    const struct {
        int dc;
        int first_ac;
        bool transcoded;
    } cases[] = {
        {-1024, 0, true},     // a black block at quantiser 1
        {1016, -1023, true},  // a white block, and the largest AC magnitude
        {1023, 1023, true},
        {-1025, 0, false},
        {1024, 0, false},
        {0, 1024, false},
        {0, -1024, false},
    };
    for (const auto& c : cases) {
        const bytes one_block = jpeg_test::make_one_block_jpeg(c.dc, c.first_ac);
        ASSERT_TRUE(decode(one_block).has_value()) << c.dc << " " << c.first_ac;
        for (std::uint8_t level = 0; level <= 4; ++level) {
            const bytes after = transcode_whatever_its_size(one_block, level, 1);
            EXPECT_EQ(!after.empty(), c.transcoded) << c.dc << " " << c.first_ac << " level " << int {level};
            if (!after.empty()) expect_same_pixels(one_block, after, "level " + std::to_string(level));
        }
    }
}

// A failed write of the result is reported: it never counts as success.
TEST_F(jpeg_transcode, reports_a_failed_write) {
    bytes colour = jpeg_test::run_cjpeg(colour_ppm, {"-quality", "90"});
    test_support::temp_folder folder;
    std::string source = folder / "in.jpg";
    test_support::write_file(source, colour);
    default_flags flags = jpeg_test::engine_flags();
    flags.lossless = true;
    image_context ctx = jpeg_test::context_for(flags, colour.size());
    ASSERT_EQ(probe_jpeg(source.c_str(), &ctx), result_ok);
    resolve_jpeg_options(&ctx);
    std::string destination = folder / "missing-folder/out.jpg";
    EXPECT_EQ(transcode_jpeg(source.c_str(), destination.c_str(), &ctx), result_failed);
    EXPECT_EQ(test_support::read_file(source), colour);
}

// A progressive file of more scans than any encoder writes is refused before its scans are run.
TEST_F(jpeg_transcode, refuses_files_of_too_many_scans) {
    bytes many_scans = jpeg_test::make_many_scan_jpeg(9);  // 631 scans
    ASSERT_TRUE(decode(many_scans).has_value());                   // a sound file, only an absurd one
    run_outcome run = optimise(many_scans, {.level = 1});
    EXPECT_EQ(run.after, many_scans);  // re-coded in one scan it would be far smaller

    bytes fewer_scans = jpeg_test::make_many_scan_jpeg(6);  // 442 scans
    EXPECT_LT(optimise(fewer_scans, {.level = 1}).after.size(), fewer_scans.size());
}

}  // namespace
