// "-strip" as a privacy-minded user relies on it, for every kind of file, where the engine's
// own result is no smaller than the input: a JPEG whose transcode is larger, a PNG and an
// animation whose image data the engine does not pack as tightly. Each is given GPS and an
// author by exiftool (the animation also an author in compressed text), the PNG and the
// animation a colour profile named after its owner's computer, then run under "-strip", "-l
// -strip" and "-q=70 -strip": every run succeeds, and afterwards exiftool finds neither GPS nor
// author and no byte of the file names the computer, while the profile stays under a neutral
// name. A preview changes nothing. A profile under a name that decoders read apart leaves the
// file as it is, and fails it under "-strip".
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/png_corpus.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/lodepng/png_builder.h"
#include "tests/support/file_bytes.h"
#include "tests/support/icc_profiles.h"
#include "tests/support/png_check.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::bytes;
using png_builder::chunk;

// A grey profile that does not show greys as sRGB does, so that "-strip" keeps it: under the
// name a calibration tool gives it, and under the one the engine gives every profile it keeps.
// The tool's name is short enough that the engine's own file of the tagged PNG is still the
// larger.
const std::string owners_profile_name = "Jane Doe's MacBook Pro";
bytes with_grey_profile_named(bytes file, const std::string& name) {
    const bytes profile = png_corpus::iccp_chunk(test_support::linear_grey_profile(), name);
    // Right behind IHDR, which is always the first chunk and 13 bytes long.
    constexpr std::size_t behind_the_header = 8 + 12 + 13;
    file.insert(file.begin() + behind_the_header, profile.begin(), profile.end());
    return file;
}
bytes with_grey_profile(bytes file, bool owners_name) {
    return with_grey_profile_named(std::move(file),
                                   owners_name ? owners_profile_name : png_corpus::neutral_profile_name);
}

// An author in a zTXt chunk, its text compressed.
bytes compressed_author() {
    bytes data = {'A', 'u', 't', 'h', 'o', 'r', 0, 0};
    png_builder::append(data, png_builder::zlib_stream({'J', 'a', 'n', 'e', ' ', 'D', 'o', 'e'}));
    return chunk("zTXt", data);
}

// A grey photo whose image data another optimiser packed 294 bytes tighter than the engine
// does, more than exiftool and the owner's profile name add: the engine's own file is larger.
// Its author comes from exiftool alone, which keeps the margin.
bytes packed_png(bool with_author) {
    return with_grey_profile(test_support::read_file(FIXTURE_DIR "/grey-photo-packed-tighter.png"), with_author);
}

// Three grey frames of x * x + 7y (+ 13 per frame), whose rows are each the one above plus 7: with
// the Up filter and zlib's strongest level they take about a hundred bytes a frame. The frame
// path writes its rows unfiltered, and its file is larger.
bytes packed_frames(bool with_author) {
    constexpr std::uint32_t width = 64, height = 48, frames = 3;
    constexpr std::uint8_t filter_up = 2;
    bytes control;
    png_builder::put_be32(control, frames);
    png_builder::put_be32(control, 0);
    std::vector<bytes> chunks = {png_builder::ihdr(width, height, 8, 0), chunk("acTL", control)};
    if (with_author) chunks.push_back(compressed_author());
    std::uint32_t sequence = 0;
    for (std::uint32_t k = 0; k < frames; ++k) {
        bytes fctl;
        for (std::uint32_t v : {sequence++, width, height, 0u, 0u}) png_builder::put_be32(fctl, v);
        fctl.insert(fctl.end(), {0, 1, 0, 10, 0, 0});
        chunks.push_back(chunk("fcTL", fctl));
        bytes rows;
        for (std::uint32_t y = 0; y < height; ++y) {
            rows.push_back(y == 0 ? 0 : filter_up);
            for (std::uint32_t x = 0; x < width; ++x) {
                rows.push_back(static_cast<std::uint8_t>(y == 0 ? x * x + 13 * k : 7));
            }
        }
        const bytes stream = png_builder::zlib_stream(rows);
        if (k == 0) {
            chunks.push_back(chunk("IDAT", stream));
        } else {
            bytes fdat;
            png_builder::put_be32(fdat, sequence++);
            png_builder::append(fdat, stream);
            chunks.push_back(chunk("fdAT", fdat));
        }
    }
    chunks.push_back(chunk("IEND", {}));
    return png_builder::png(chunks);
}
bytes packed_animation(bool with_author) { return with_grey_profile(packed_frames(with_author), with_author); }

// The JPEG library's own encoder searches a progressive scan script for the smallest file: its
// sequential transcode is larger.
bytes progressive_jpeg(bool /*with_author: exiftool adds it*/) {
    return jpeg_test::run_program(MOZJPEG_CJPEG, jpeg_test::make_ppm(96, 64, jpeg_test::picture::colour),
                                  {"-quality", "90"});
}

struct strip_run {
    const char* name;
    std::vector<std::string> switches;
};
const strip_run strip_runs[] = {
    {"strip", {"-strip"}}, {"lossless_strip", {"-l", "-strip"}}, {"quality_70_strip", {"-q=70", "-strip"}}};

struct kind {
    const char* name;
    const char* file_name;
    bytes (*make)(bool with_author);
    // The runs whose road writes no smaller file, even without the metadata: "-strip" must give
    // back the file as it was before the metadata went in, and leave the file without metadata
    // as it is.
    std::vector<std::string> road_not_smaller;
};

std::string exiftool() { return jpeg_test::find_tool("exiftool").value_or(""); }

// What exiftool still finds of the location and the author.
std::string private_tags(const std::string& path) {
    const auto r = test_support::run_process(
        exiftool(), {"-s", "-GPSLatitude", "-Artist", "-Author", path});
    return r.exit_code == 0 ? r.output : "exiftool failed: " + r.output;
}

int run_core(const std::vector<std::string>& switches, const std::string& path,
             const test_support::process_options& options = {}) {
    std::vector<std::string> args = switches;
    args.insert(args.end(), {"--", path});
    return test_support::run_process(CORE_PROGRAM, args, options).exit_code;
}

const kind kinds[] = {
    {"jpeg", "photo.jpg", progressive_jpeg, {}},
    {"png", "image.png", packed_png, {"strip", "lossless_strip", "quality_70_strip"}},
    // The lossless route packs the frames as tightly, the frame path does not.
    {"apng", "anim.png", packed_animation, {"strip", "quality_70_strip"}},
};

// The profile name the file keeps, if it keeps a profile.
std::optional<std::string> profile_name(const bytes& file) {
    const auto profiles = png_check::list_chunks(file).of_type("iCCP");
    if (profiles.empty()) return std::nullopt;
    const bytes& data = profiles.front().data;
    return std::string(data.begin(), std::find(data.begin(), data.end(), 0));
}

bool holds(const bytes& file, const std::string& text) {
    return std::search(file.begin(), file.end(), text.begin(), text.end()) != file.end();
}

// "-strip" removes GPS, author and the profile's name on every road, also where the new file is not
// smaller (for the animation, under "-strip" and "-q=70 -strip"): the PNG and the animation never
// stay byte for byte, GPS and author in place, with exit code 0, and the profile's name, which
// calibration tools fill with the owner's or the computer's, is not kept byte for byte.
TEST(engine_strip_privacy, strip_removes_gps_author_and_the_profile_name) {
    if (exiftool().empty()) GTEST_SKIP() << "exiftool (libimage-exiftool-perl) is not installed";
    if (!png_check::pngcheck_available()) GTEST_SKIP() << "pngcheck is not installed";
    test_support::temp_folder folder;
    for (const kind& k : kinds) {
        SCOPED_TRACE(k.name);
        const bytes plain = k.make(false);
        ASSERT_FALSE(plain.empty());
        const std::string tagged_path = folder / (std::string("tagged_") + k.file_name);
        test_support::write_file(tagged_path, k.make(true));
        const auto tagged = test_support::run_process(
            exiftool(), {"-q", "-overwrite_original", "-GPSLatitude=48.8566", "-GPSLatitudeRef=N",
                         "-Artist=Jane Doe", tagged_path});
        ASSERT_EQ(tagged.exit_code, 0) << tagged.output;
        const bytes input = test_support::read_file(tagged_path);
        ASSERT_NE(private_tags(tagged_path), "");

        for (const strip_run& run : strip_runs) {
            const std::string name = run.name;
            SCOPED_TRACE(name);
            const bool packed = std::find(k.road_not_smaller.begin(), k.road_not_smaller.end(), name) !=
                                k.road_not_smaller.end();
            if (packed) {
                // The premise: without metadata the road makes the file no smaller, and with
                // nothing to strip it stays as it is.
                const std::string path = folder / (name + "_plain_" + k.file_name);
                test_support::write_file(path, plain);
                EXPECT_EQ(run_core(run.switches, path), 0);
                EXPECT_EQ(test_support::read_file(path), plain) << "the fixture is no longer packed tighter";
            }
            const std::string path = folder / (name + "_" + k.file_name);
            test_support::write_file(path, input);
            // Every one of these files can be stripped: by its road, or by the byte copy of its
            // own image data where the road's file is not smaller.
            EXPECT_EQ(run_core(run.switches, path), 0);
            const bytes output = test_support::read_file(path);
            EXPECT_EQ(private_tags(path), "");
            EXPECT_FALSE(holds(output, owners_profile_name));
            EXPECT_LT(output.size(), input.size());
            if (packed) {
                EXPECT_TRUE(output == plain) << "not the file's own chunks without the metadata";
            }
            if (std::string(k.name) != "jpeg") {
                EXPECT_TRUE(png_check::chunk_order_valid(output));
                // The profile stays: the greys would look otherwise without it.
                EXPECT_EQ(profile_name(output), png_corpus::neutral_profile_name);
            }
        }
        // A preview never changes the input, "-strip" or not.
        const std::string preview_path = folder / (std::string("preview_") + k.file_name);
        test_support::write_file(preview_path, input);
        test_support::process_options exchange;
        exchange.environment.push_back({"LOCALAPPDATA", folder.path()});
        (void)run_core({"-preview", "-strip"}, preview_path, exchange);
        EXPECT_EQ(test_support::read_file(preview_path), input);
    }
}

// A grey photo of stored image data, which every road writes smaller, with an author.
bytes stored_grey_photo() {
    constexpr std::uint32_t width = 48, height = 32;
    bytes rows;
    for (std::uint32_t y = 0; y < height; ++y) {
        rows.push_back(0);
        for (std::uint32_t x = 0; x < width; ++x) rows.push_back(static_cast<std::uint8_t>(x * 5 + y * 3));
    }
    return png_builder::png({png_builder::ihdr(width, height, 8, 0), compressed_author(),
                             chunk("IDAT", png_corpus::stored_zlib(rows)), chunk("IEND", {})});
}

// A profile name of `length` bytes of the owner's.
std::string owners_name_of_length(std::size_t length) {
    std::string name;
    while (name.size() < length) name += owners_profile_name + " ";
    return name.substr(0, length);
}

// PNG names a profile in 1 to 79 bytes. libpng reads no profile behind a name of none or of 80
// bytes or more, Pillow reads it all the same: renamed, libpng would read it, dropped, Pillow would
// lose it, and whole it keeps its name. Under "-strip" such a name fails the file, which stays as
// it is: it never stays with exit 0.
TEST(engine_strip_privacy, a_profile_is_renamed_or_its_file_left_as_it_is) {
    if (!png_check::pngcheck_available()) GTEST_SKIP() << "pngcheck is not installed";
    struct level_run {
        const char* name;
        std::vector<std::string> switches;
        bool strips;
    };
    // The animation's frame path writes no smaller file under "-strip": the last resort of
    // "-strip" strips it; the lossless route ("-l") packs it as tightly as it came.
    const level_run runs[] = {{"strip", {"-strip"}, true},
                              {"lossless_strip", {"-l", "-strip"}, true},
                              {"default", {}, false},
                              {"lossless", {"-l"}, false},
                              {"quality_70", {"-q=70"}, false},
                              {"nostrip", {"-nostrip"}, false}};
    const struct {
        const char* name;
        bytes (*make)(const std::string& profile_name);
    } kinds[] = {
        {"png", [](const std::string& n) { return with_grey_profile_named(stored_grey_photo(), n); }},
        {"apng", [](const std::string& n) { return with_grey_profile_named(packed_frames(true), n); }},
    };
    constexpr std::size_t longest_name = 79;
    constexpr std::size_t lengths[] = {0, 1, longest_name, longest_name + 1, 200};
    test_support::temp_folder folder;
    for (const auto& k : kinds) {
        for (const std::size_t length : lengths) {
            const std::string name = owners_name_of_length(length);
            const bytes input = k.make(name);
            const bool disputed = length == 0 || length > longest_name;
            for (const level_run& run : runs) {
                const std::string trace = std::string(k.name) + "_" + std::to_string(length) + "_" + run.name;
                SCOPED_TRACE(trace);
                const std::string path = folder / (trace + ".png");
                test_support::write_file(path, input);
                const int exit_code = run_core(run.switches, path);
                const bytes output = test_support::read_file(path);
                if (disputed) {
                    // "-strip" cannot keep its promise and says so; the other levels keep the
                    // file as they keep one whose chunks they cannot copy.
                    EXPECT_EQ(exit_code, run.strips ? 2 : 0);
                    EXPECT_TRUE(output == input) << "the file was rewritten";
                    continue;
                }
                EXPECT_EQ(exit_code, 0);
                EXPECT_TRUE(png_check::chunk_order_valid(output));
                EXPECT_EQ(profile_name(output), run.strips ? png_corpus::neutral_profile_name : name);
                if (run.strips) {
                    EXPECT_LT(output.size(), input.size());
                    EXPECT_FALSE(holds(output, "Jane"));
                }
            }
        }
    }
}

}  // namespace
