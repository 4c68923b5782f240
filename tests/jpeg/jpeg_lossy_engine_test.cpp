// The lossy JPEG road through the built engine, run as a process: files rewritten smaller and
// read back by Debian's djpeg and exiftool, the chroma and size choices seen in the frame
// header, the sRGB conversion against Little CMS's own transform, the preview files, and
// hostile inputs that must leave the file as it was.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "tests/jpeg/icc_test_profiles.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/lodepng/libpng_oracle.h"
#include "tests/support/process.h"

namespace {

using jpeg_test::bytes;
using jpeg_test::mean_error;
using jpeg_test::wide_gamut_profile;
using jpeg_test::picture;
using jpeg_test::segment;
using test_support::process_options;
using test_support::read_file;
using test_support::write_file;

int run_core(const std::vector<std::string>& args, const process_options& options = {}) {
    test_support::process_result result = test_support::run_process(CORE_PROGRAM, args, options);
    EXPECT_EQ(result.output, "");
    return result.exit_code;
}

std::optional<jpeg_test::decoded_image> djpeg(const std::string& path) {
    // Debian's decoder, not the library the engine links, reads the result as PPM.
    std::optional<std::string> tool = jpeg_test::find_tool("djpeg");
    if (!tool) return std::nullopt;
    test_support::process_result r = test_support::run_process(*tool, {"-pnm", path});
    if (r.exit_code != 0) return std::nullopt;
    unsigned width = 0, height = 0, maxval = 0;
    char kind[3] = {};
    int consumed = 0;
    if (std::sscanf(r.output.c_str(), "%2s %u %u %u%n", kind, &width, &height, &maxval, &consumed) != 4) return std::nullopt;
    unsigned components = std::string(kind) == "P6" ? 3 : 1;
    jpeg_test::decoded_image image {width, height, components, {}};
    image.pixels.assign(r.output.begin() + consumed + 1, r.output.end());
    if (image.pixels.size() != std::size_t {width} * height * components) return std::nullopt;
    return image;
}

bytes flat_graphic_ppm(unsigned width, unsigned height) {
    std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    bytes ppm(header.begin(), header.end());
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            bool left = x < width / 2;
            ppm.insert(ppm.end(), {std::uint8_t(left ? 200 : 30), std::uint8_t(left ? 40 : 160), std::uint8_t(90)});
        }
    }
    return ppm;
}

class jpeg_lossy_engine : public ::testing::Test {
protected:
    void SetUp() override {
        if (!jpeg_test::find_tool("cjpeg") || !jpeg_test::find_tool("djpeg")) {
            GTEST_SKIP() << "cjpeg and djpeg (libjpeg-turbo-progs) are not installed";
        }
        exchange = folder / "exchange";
        std::filesystem::create_directory(exchange);
        options.environment.emplace_back("LOCALAPPDATA", exchange);
    }
    bytes photo(unsigned width, unsigned height, int quality, const char* sampling = "2x2") {
        return jpeg_test::run_cjpeg(jpeg_test::make_ppm(width, height, picture::colour),
                                    {"-quality", std::to_string(quality), "-sample", sampling});
    }
    std::string put(const std::string& name, const bytes& data) {
        std::string path = folder / name;
        write_file(path, data);
        return path;
    }
    std::size_t exchange_entries() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(exchange), {}));
    }
    test_support::temp_folder folder;
    std::string exchange;
    process_options options;
};

TEST_F(jpeg_lossy_engine, reencodes_smaller_and_decodable_at_every_level) {
    bytes source = photo(160, 120, 95);
    std::optional<jpeg_test::decoded_image> original = jpeg_test::decode(source);
    ASSERT_TRUE(original);
    std::size_t size_at_level_1 = 0;
    for (int level : {0, 1, 2, 3}) {
        std::string path = put("photo" + std::to_string(level) + ".jpg", source);
        EXPECT_EQ(run_core({"-q=80", "-jpg-s" + std::to_string(level), path}, options), 0) << level;
        bytes result = read_file(path);
        EXPECT_LT(result.size(), source.size()) << level;
        std::optional<jpeg_test::decoded_image> decoded = djpeg(path);
        ASSERT_TRUE(decoded) << level;
        EXPECT_EQ(decoded->width, 160u);
        EXPECT_EQ(decoded->height, 120u);
        EXPECT_LT(mean_error(decoded->pixels, original->pixels), 12.0) << level;
        // Levels 1 and 2 encode alike; the lossless pass of level 2 only ever makes it smaller.
        if (level == 1) size_at_level_1 = result.size();
        if (level == 2) {
            EXPECT_LE(result.size(), size_at_level_1);
        }
    }
    EXPECT_EQ(exchange_entries(), 0u);
}

TEST_F(jpeg_lossy_engine, chroma_follows_the_source_and_the_picture) {
    struct {
        const char* name;
        bytes source;
        unsigned components, luma_factor;
    } const cases[] = {
        {"subsampled photo", photo(96, 64, 95, "2x2"), 3, 2},
        {"subsampled source of flat graphics", jpeg_test::run_cjpeg(flat_graphic_ppm(96, 64), {"-quality", "98", "-sample", "2x2"}), 3, 2},
        {"full-chroma flat graphics", jpeg_test::run_cjpeg(flat_graphic_ppm(96, 64), {"-quality", "98", "-sample", "1x1"}), 3, 1},
        {"grey pixels in colour", jpeg_test::run_cjpeg(jpeg_test::make_ppm(96, 64, picture::grey), {"-quality", "95", "-sample", "1x1"}), 1, 1},
        {"grey file", jpeg_test::run_cjpeg(jpeg_test::make_ppm(96, 64, picture::grey), {"-quality", "95", "-grayscale"}), 1, 1},
    };
    for (const auto& c : cases) {
        std::string path = put("chroma.jpg", c.source);
        EXPECT_EQ(run_core({"-q=90", path}, options), 0) << c.name;
        bytes result = read_file(path);
        std::optional<jpeg_test::frame_header> frame = jpeg_test::read_frame_header(result);
        ASSERT_TRUE(frame) << c.name;
        EXPECT_EQ(frame->components, c.components) << c.name;
        EXPECT_EQ(frame->luma_h, c.luma_factor) << c.name;
        EXPECT_TRUE(djpeg(path)) << c.name;
    }
}

// The longer side of the result is the target, or the run fails and the file stays as it was: a
// resized re-encode that is not smaller never reports success with the file at its size. A target
// of at least the longer side is no resize: the file takes the road it takes without one
// (transcoded where its quality lies below the target), not a lossy re-encode.
TEST_F(jpeg_lossy_engine, resize_sets_the_longer_side_or_fails) {
    struct {
        const char* name;
        unsigned width, height;
        int source_quality;
        const char* quality;
        const char* target;
        int exit_code;
        unsigned new_width, new_height;  // of the result, when it succeeded
        bool pixels_kept;                // the file took the lossless road
    } const cases[] = {
        {"decoded at 1/2", 400, 300, 92, "-q=80", "-resize=100", 0, 100, 75, false},
        {"decoded at 1/8", 400, 300, 92, "-q=80", "-resize=40", 0, 40, 30, false},
        {"portrait", 300, 400, 92, "-q=80", "-resize=150", 0, 113, 150, false},
        {"target at the longer side", 400, 300, 92, "-q=80", "-resize=400", 0, 400, 300, false},
        {"target above the longer side", 400, 300, 92, "-q=80", "-resize=4096", 0, 400, 300, false},
        // The source's quality lies below the target: without a resize it is transcoded.
        {"idle target, source below the target quality", 400, 300, 70, "-q=90", "-resize=4096", 0, 400, 300, true},
        {"idle target at the longer side, source below", 400, 300, 70, "-q=90", "-resize=400", 0, 400, 300, true},
        // Hardly smaller, at a much higher quality: the re-encode cannot beat the file.
        {"resized result not smaller", 510, 532, 50, "-q=99", "-resize=512", 2, 0, 0, false},
    };
    for (const auto& c : cases) {
        const bytes source = photo(c.width, c.height, c.source_quality);
        std::string path = put("resize.jpg", source);
        const std::optional<jpeg_test::decoded_image> before = djpeg(path);
        ASSERT_TRUE(before) << c.name;
        EXPECT_EQ(run_core({c.quality, c.target, "--", path}, options), c.exit_code) << c.name;
        if (c.exit_code != 0) {
            EXPECT_TRUE(read_file(path) == source) << c.name;
            continue;
        }
        EXPECT_LT(read_file(path).size(), source.size()) << c.name;
        std::optional<jpeg_test::decoded_image> decoded = djpeg(path);
        ASSERT_TRUE(decoded) << c.name;
        EXPECT_EQ(decoded->width, c.new_width) << c.name;
        EXPECT_EQ(decoded->height, c.new_height) << c.name;
        EXPECT_EQ(decoded->pixels == before->pixels, c.pixels_kept) << c.name;
    }
    // A CMYK file without a profile can only be transcoded: a resize it cannot take fails it.
    const bytes cmyk = jpeg_test::make_cmyk_jpeg(64, 48);
    const bytes ycck = jpeg_test::make_cmyk_jpeg(64, 48, jpeg_test::cmyk_coding::ycck);
    std::string path = put("cmyk-resize.jpg", cmyk);
    EXPECT_EQ(run_core({"-q=80", "-resize=32", "--", path}, options), 2);
    EXPECT_TRUE(read_file(path) == cmyk);
    EXPECT_EQ(run_core({"-q=80", "-resize=64", "--", path}, options), 0);
    EXPECT_LT(read_file(path).size(), cmyk.size());
}

TEST_F(jpeg_lossy_engine, keeps_metadata_by_strip_level) {
    REQUIRE_TOOL("exiftool", "libimage-exiftool-perl");
    bytes source = jpeg_test::insert_segments(photo(96, 64, 95), {
                                                                      segment(0xE1, jpeg_test::exif_data(6)),
                                                                      segment(0xE1, jpeg_test::xmp_data("harbour")),
                                                                      segment(0xE2, jpeg_test::icc_data(jpeg_test::srgb_profile())),
                                                                  });
    struct {
        const char* strip;
        std::vector<std::string> tags;  // orientation, profile class, title
    } const cases[] = {
        {"-nostrip", {"6", "mntr", "harbour"}},
        {"-q=80", {"6", "mntr", "-"}},  // the default level: orientation and profile only
        {"-strip", {"-", "-", "-"}},
    };
    for (const auto& c : cases) {
        std::string path = put("meta.jpg", source);
        EXPECT_EQ(run_core({"-q=80", c.strip, path}, options), 0) << c.strip;
        EXPECT_LT(read_file(path).size(), source.size()) << c.strip;
        std::vector<std::vector<std::string>> rows =
            jpeg_test::exiftool_tags({path}, {"-IFD0:Orientation", "-ICC_Profile:ProfileClass", "-XMP-dc:Title"});
        ASSERT_EQ(rows.size(), 1u) << c.strip;
        EXPECT_EQ(rows[0], c.tags) << c.strip;
    }
}

bytes lcms_to_srgb(const bytes& profile, const bytes& rgb) {
    cmsHPROFILE source = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(source, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    bytes out(rgb.size());
    cmsDoTransform(t, rgb.data(), out.data(), static_cast<cmsUInt32Number>(rgb.size() / 3));
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
    return out;
}

TEST_F(jpeg_lossy_engine, converts_an_embedded_profile_to_srgb) {
    bytes profile = wide_gamut_profile();
    bytes source = jpeg_test::insert_segments(photo(128, 96, 97, "1x1"), {segment(0xE2, jpeg_test::icc_data(profile))});
    std::string path = put("wide.jpg", source);
    std::optional<jpeg_test::decoded_image> before = djpeg(path);
    ASSERT_TRUE(before);
    bytes expected = lcms_to_srgb(profile, before->pixels);

    EXPECT_EQ(run_core({"-q=95", "-srgb", path}, options), 0);
    bytes result = read_file(path);
    EXPECT_FALSE(jpeg_test::first_segment(result, 0xE2));  // the profile is not kept
    std::optional<jpeg_test::decoded_image> after = djpeg(path);
    ASSERT_TRUE(after);
    double converted = mean_error(after->pixels, expected);
    EXPECT_LT(converted, 4.0);
    // The comparison means something: the unconverted pixels lie much farther away.
    EXPECT_GT(mean_error(before->pixels, expected), 2 * converted);
}

TEST_F(jpeg_lossy_engine, an_unusable_profile_leaves_colours_unconverted) {
    bytes junk(300, 0x5A);
    bytes source = jpeg_test::insert_segments(photo(96, 64, 97), {segment(0xE2, jpeg_test::icc_data(junk))});
    std::string path = put("junk-profile.jpg", source);
    std::optional<jpeg_test::decoded_image> before = djpeg(path);
    EXPECT_EQ(run_core({"-q=90", "-srgb", path}, options), 0);
    std::optional<jpeg_test::decoded_image> after = djpeg(path);
    ASSERT_TRUE(before && after);
    EXPECT_LT(mean_error(after->pixels, before->pixels), 8.0);
}

bytes png_file_rgba(const std::string& path, unsigned& width, unsigned& height) {
    std::optional<libpng_oracle::decoded> png = libpng_oracle::read_png(read_file(path), libpng_oracle::read_as::rgba8);
    if (!png) return {};
    width = png->width;
    height = png->height;
    bytes rgb;
    for (const bytes& row : png->rows) {
        for (std::size_t i = 0; i + 3 < row.size(); i += 4) rgb.insert(rgb.end(), {row[i], row[i + 1], row[i + 2]});
    }
    return rgb;
}

// A printer-like CMYK profile built by Little CMS: a table from ink amounts to Lab in which
// each ink darkens its own complement and black darkens everything.
int cmyk_to_lab(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
    double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
    cmsCIELab lab {100.0 * (1.0 - k) * (1.0 - 0.25 * (c + m + y)), 60.0 * (m - c * 0.5 - y * 0.5),
                   60.0 * (y - c * 0.5 - m * 0.5)};
    cmsFloat2LabEncoded(out, &lab);
    return TRUE;
}

bytes cmyk_profile() {
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* table = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(grid, cmyk_to_lab, nullptr, 0);
    // The table form of the profile wants curves on both sides of the grid: identities here.
    cmsPipelineInsertStage(table, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(table, cmsAT_END, grid);
    cmsPipelineInsertStage(table, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile, cmsSigAToB0Tag, table);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(table);
    return jpeg_test::saved_profile(profile);
}

// Little CMS's own reading of the decoded (inverted) CMYK samples as sRGB.
bytes lcms_cmyk_to_srgb(const bytes& profile, const bytes& cmyk) {
    cmsHPROFILE source = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(source, TYPE_CMYK_8_REV, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    bytes out(cmyk.size() / 4 * 3);
    if (t != nullptr) cmsDoTransform(t, cmyk.data(), out.data(), static_cast<cmsUInt32Number>(cmyk.size() / 4));
    if (t != nullptr) cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
    return out;
}

TEST_F(jpeg_lossy_engine, cmyk_with_a_profile_becomes_srgb) {
    bytes profile = cmyk_profile();
    bytes source = jpeg_test::insert_segments(jpeg_test::make_cmyk_jpeg(64, 48), {segment(0xE2, jpeg_test::icc_data(profile))});
    std::optional<jpeg_test::decoded_image> cmyk = jpeg_test::decode(source);
    ASSERT_TRUE(cmyk);
    ASSERT_EQ(cmyk->components, 4u);
    bytes expected = lcms_cmyk_to_srgb(profile, cmyk->pixels);
    for (const char* resize : {"-resize=4096", "-resize=32"}) {
        std::string path = put("cmyk.jpg", source);
        EXPECT_EQ(run_core({"-q=95", "-srgb", resize, path}, options), 0) << resize;
        std::optional<jpeg_test::decoded_image> after = djpeg(path);
        ASSERT_TRUE(after) << resize;
        EXPECT_EQ(after->components, 3u) << resize;
        if (after->width == cmyk->width) {
            EXPECT_LT(mean_error(after->pixels, expected), 4.0) << resize;
        } else {
            // Resized after the conversion: its mean colour is the converted picture's.
            double sum_after = 0, sum_expected = 0;
            for (std::uint8_t v : after->pixels) sum_after += v;
            for (std::uint8_t v : expected) sum_expected += v;
            EXPECT_NEAR(sum_after / after->pixels.size(), sum_expected / expected.size(), 4.0) << resize;
        }
    }
}

TEST_F(jpeg_lossy_engine, cmyk_with_a_broken_profile_is_left_alone) {
    bytes chunk = jpeg_test::icc_data(cmyk_profile());
    chunk[13] = 2;  // chunk 1 of 2, and chunk 2 never comes
    bytes source = jpeg_test::insert_segments(jpeg_test::make_cmyk_jpeg(64, 48), {segment(0xE2, chunk)});
    std::string path = put("cmyk-broken.jpg", source);
    EXPECT_EQ(run_core({"-q=95", "-srgb", path}, options), 2);
    EXPECT_EQ(read_file(path), source);
}

TEST_F(jpeg_lossy_engine, cmyk_preview_shows_colours) {
    bytes profile = cmyk_profile();
    bytes plain = jpeg_test::make_cmyk_jpeg(64, 48);
    std::optional<jpeg_test::decoded_image> cmyk = jpeg_test::decode(plain);
    ASSERT_TRUE(cmyk);
    bytes expected = lcms_cmyk_to_srgb(profile, cmyk->pixels);
    std::string path = put("cmyk-preview.jpg", jpeg_test::insert_segments(plain, {segment(0xE2, jpeg_test::icc_data(profile))}));
    EXPECT_EQ(run_core({"-preview-original", path}, options), 0);
    unsigned width = 0, height = 0;
    bytes view = png_file_rgba(exchange + "/temp-view.png", width, height);
    EXPECT_EQ(width, 64u);
    EXPECT_LT(mean_error(view, expected), 1.0);  // through its own profile

    path = put("cmyk-plain.jpg", plain);
    EXPECT_EQ(run_core({"-preview-original", path}, options), 0);
    view = png_file_rgba(exchange + "/temp-view.png", width, height);
    ASSERT_EQ(view.size(), expected.size());
    // Without a profile: each colour is its ink's complement darkened by black.
    const std::size_t probe = 64 * 20 + 40;
    const std::uint8_t* ink = &cmyk->pixels[probe * 4];
    EXPECT_NEAR(view[probe * 3], ink[0] * ink[3] / 255.0, 1.0);
    EXPECT_NEAR(view[probe * 3 + 2], ink[2] * ink[3] / 255.0, 1.0);
}

TEST_F(jpeg_lossy_engine, rotate_turns_the_pixels_and_leaves_no_temporary_file) {
    bytes source = jpeg_test::insert_segments(photo(96, 64, 95), {segment(0xE1, jpeg_test::exif_data(6))});
    std::string path = put("turned.jpg", source);
    for (int level : {0, 2}) {
        write_file(path, source);
        EXPECT_EQ(run_core({"-q=80", "-rotate", "-jpg-s" + std::to_string(level), path}, options), 0);
        std::optional<jpeg_test::frame_header> frame = jpeg_test::read_frame_header(read_file(path));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->width, 64u);
        EXPECT_EQ(frame->height, 96u);
        EXPECT_FALSE(jpeg_test::first_segment(read_file(path), 0xE1));  // the orientation is in the pixels
        EXPECT_EQ(exchange_entries(), 0u);
    }
}

TEST_F(jpeg_lossy_engine, previews_go_to_the_exchange_folder_and_leave_the_input_alone) {
    bytes source = photo(120, 80, 95);
    std::string path = put("preview.jpg", source);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    struct stat before_stat {};
    ASSERT_EQ(stat(path.c_str(), &before_stat), 0);
    struct {
        std::vector<std::string> args;
        bool result_file;
        unsigned width, height;
    } const cases[] = {
        {{"-preview", "-q=80"}, true, 120, 80},
        {{"-preview", "-q=80", "-resize=60"}, true, 60, 40},
        {{"-preview", "-lossless"}, true, 120, 80},
        {{"-preview-original"}, false, 120, 80},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(exchange);
        std::filesystem::create_directory(exchange);
        std::vector<std::string> args = c.args;
        args.push_back(path);
        EXPECT_EQ(run_core(args, options), 0) << args[0];
        EXPECT_EQ(read_file(path), source) << args[0];
        std::string result = exchange + "/temp-result-jpg.jpg";
        EXPECT_EQ(std::filesystem::exists(result), c.result_file) << args[0];
        unsigned width = 0, height = 0;
        bytes view = png_file_rgba(exchange + "/temp-view.png", width, height);
        ASSERT_FALSE(view.empty()) << args[0];
        EXPECT_EQ(width, c.width) << args[0];
        EXPECT_EQ(height, c.height) << args[0];
        // The picture is the decoded result file (or the input), pixel for pixel.
        std::optional<jpeg_test::decoded_image> shown = djpeg(c.result_file ? result : path);
        ASSERT_TRUE(shown);
        if (shown->width == width) {
            EXPECT_LT(mean_error(view, shown->pixels), 1.0) << args[0];
        }
    }
    struct stat after_stat {};
    ASSERT_EQ(stat(path.c_str(), &after_stat), 0);
    EXPECT_EQ(after_stat.st_mtim.tv_sec, before_stat.st_mtim.tv_sec);
    EXPECT_EQ(after_stat.st_mtim.tv_nsec, before_stat.st_mtim.tv_nsec);
}

TEST_F(jpeg_lossy_engine, hostile_inputs_get_a_result_code_and_stay_unchanged) {
    bytes good = photo(96, 64, 95);
    bytes cut = bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    bytes garbage_scan = good;
    for (std::size_t i = good.size() / 2; i + 2 < good.size(); i += 7) garbage_scan[i] = 0xFF;
    bytes huge = good;  // a frame header claiming 65535 x 65535
    std::size_t sof = 2;
    while (sof + 9 < huge.size() && !(huge[sof] == 0xFF && huge[sof + 1] == 0xC0)) ++sof;
    ASSERT_LT(sof + 9, huge.size());
    huge[sof + 5] = huge[sof + 6] = huge[sof + 7] = huge[sof + 8] = 0xFF;
    struct {
        const char* name;
        bytes data;
    } const cases[] = {{"truncated", cut}, {"garbage in the scan", garbage_scan}, {"absurd size", huge}};
    for (const auto& c : cases) {
        for (const char* extra : {"-q=80", "-resize=50", "-preview"}) {
            std::string path = put("hostile.jpg", c.data);
            int code = run_core({"-q=80", extra, "-rotate", path}, options);
            EXPECT_TRUE(code == 0 || code == 2) << c.name << " " << extra << " " << code;
            EXPECT_EQ(read_file(path), c.data) << c.name << " " << extra;
            std::filesystem::remove(exchange + "/temp-view.png");
            std::filesystem::remove(exchange + "/temp-result-jpg.jpg");
            EXPECT_EQ(exchange_entries(), 0u) << c.name << " " << extra;
        }
    }
}

// Several files at once on the file workers (run under ThreadSanitizer too): each keeps its own
// decoder, colour transform and temporary file, and every result is as if it ran alone.
TEST_F(jpeg_lossy_engine, several_files_at_once_match_one_at_a_time) {
    const std::vector<std::string> args = {"-q=80", "-srgb", "-rotate", "-resize=64"};
    bytes plain = photo(96, 64, 95);
    bytes turned = jpeg_test::insert_segments(photo(96, 64, 95), {segment(0xE1, jpeg_test::exif_data(6))});
    bytes wide = jpeg_test::insert_segments(photo(96, 64, 97), {segment(0xE2, jpeg_test::icc_data(wide_gamut_profile()))});
    const bytes* sources[] = {&plain, &turned, &wide, &plain, &turned, &wide};
    std::vector<std::string> together = args;
    std::vector<bytes> alone;
    for (std::size_t i = 0; i < std::size(sources); ++i) {
        std::string single = put("alone" + std::to_string(i) + ".jpg", *sources[i]);
        std::vector<std::string> one = args;
        one.push_back(single);
        EXPECT_EQ(run_core(one, options), 0);
        alone.push_back(read_file(single));
        together.push_back(put("together" + std::to_string(i) + ".jpg", *sources[i]));
    }
    EXPECT_EQ(run_core(together, options), 0);
    for (std::size_t i = 0; i < std::size(sources); ++i) {
        EXPECT_EQ(read_file(together[args.size() + i]), alone[i]) << i;
    }
    EXPECT_EQ(exchange_entries(), 0u);
}

}  // namespace

namespace {

// `profile` as `count` ICC chunks, in sequence order.
std::vector<bytes> icc_chunks(const bytes& profile, unsigned count) {
    std::vector<bytes> segments;
    std::size_t part = (profile.size() + count - 1) / count;
    for (unsigned i = 0; i < count; ++i) {
        // The signature with its terminating zero, then the chunk's number and the count.
        constexpr char signature[] = "ICC_PROFILE";
        bytes data(signature, signature + sizeof signature);
        data.push_back(static_cast<std::uint8_t>(i + 1));
        data.push_back(static_cast<std::uint8_t>(count));
        std::size_t begin = std::min(profile.size(), i * part);
        std::size_t end = std::min(profile.size(), begin + part);
        data.insert(data.end(), profile.begin() + static_cast<std::ptrdiff_t>(begin),
                    profile.begin() + static_cast<std::ptrdiff_t>(end));
        segments.push_back(segment(0xE2, data));
    }
    return segments;
}

// What exiftool reads of a file (-a -G1 -s), one list of "[group] tag: value" lines per kind of
// metadata; the lines about the file itself, the ones exiftool works out and the thumbnail's
// place in the file are left aside.
std::map<std::string, std::vector<std::string>> metadata_by_kind(const std::string& path) {
    test_support::process_result r = test_support::run_process(*jpeg_test::find_tool("exiftool"), {"-a", "-G1", "-s", path});
    std::map<std::string, std::vector<std::string>> kinds;
    std::stringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t close = line.find(']');
        if (line.empty() || line[0] != '[' || close == std::string::npos) continue;
        std::string group = line.substr(1, close - 1);
        std::string rest = line.substr(close + 1);
        rest.erase(0, rest.find_first_not_of(' '));
        std::string kind;
        if (group == "JFIF") kind = "jfif";
        if (group == "IFD0" || group == "ExifIFD" || group == "GPS" || group == "IFD1") kind = "exif";
        if (group == "IPTC") kind = "iptc";
        if (group.rfind("XMP", 0) == 0) kind = "xmp";
        if (group.rfind("ICC", 0) == 0) kind = "icc";
        if (group == "File" && rest.rfind("Comment ", 0) == 0) kind = "comment";
        // Where the thumbnail lies in the file moves with the segments before it.
        if (rest.rfind("ThumbnailOffset ", 0) == 0) continue;
        if (!kind.empty()) kinds[kind].push_back(group + " " + rest);
    }
    return kinds;
}

}  // namespace

// A camera-like file: JFIF, Exif with GPS and a thumbnail (orientation 6), IPTC, XMP with an
// extension as exiftool writes it, a comment, and a wide-gamut profile in three chunks. What
// exiftool reads back from each road and strip level is what that level keeps, kind by kind. At
// -nostrip the comment, the JFIF segment and the extended XMP stay (without the last, the main
// packet would hold a dangling note, with success reported).
TEST_F(jpeg_lossy_engine, metadata_read_back_per_road_and_strip_level) {
    REQUIRE_TOOL("exiftool", "libimage-exiftool-perl");
    const std::string exiftool = *jpeg_test::find_tool("exiftool");
    const std::string thumbnail = put("thumbnail.jpg", photo(32, 24, 80));
    const std::string long_text = put("long.txt", bytes(80000, 'w'));
    auto make_fixture = [&](const std::string& name, bool extended) {
        std::string path = put(name, jpeg_test::insert_segments(photo(64, 48, 95), icc_chunks(wide_gamut_profile(), 3)));
        std::vector<std::string> args = {"-q", "-overwrite_original", "-Orientation#=6", "-Artist=me",
                                         "-GPSLatitude=51.5", "-GPSLatitudeRef=N", "-GPSLongitude=1.3",
                                         "-GPSLongitudeRef=E", "-ThumbnailImage<=" + thumbnail,
                                         "-IPTC:Keywords=harbour", "-IPTC:City=Dover", "-Comment=on the pier",
                                         "-XMP-dc:Title=harbour"};
        // Over 64 kB of XMP: exiftool moves the large description into the extension.
        if (extended) args.push_back("-XMP-dc:Description<=" + long_text);
        args.push_back(path);
        EXPECT_EQ(test_support::run_process(exiftool, args).exit_code, 0);
        return read_file(path);
    };
    const bytes with_extension = make_fixture("extended.jpg", true);
    const bytes without_extension = make_fixture("plain.jpg", false);
    const auto source_kinds = metadata_by_kind(folder / "extended.jpg");
    ASSERT_TRUE(source_kinds.count("xmp"));
    ASSERT_NE(std::string(with_extension.begin(), with_extension.end()).find("http://ns.adobe.com/xmp/extension/"),
              std::string::npos);
    const std::vector<std::string> all = {"jfif", "exif", "iptc", "xmp", "icc", "comment"};
    struct {
        const char* name;
        std::vector<std::string> switches;
        bool extended;
        std::vector<std::string> kept;
        int exit_code;
        bool changed;
    } const cases[] = {
        {"lossless, keep all", {"-l", "-nostrip"}, true, all, 0, true},
        // The Exif segment carries the orientation, the profile the colours.
        {"lossless, default", {"-l"}, true, {"exif", "icc"}, 0, true},
        // The orientation went into the pixels; the profile still decides the colours.
        {"lossless, strip", {"-l", "-strip"}, true, {"icc"}, 0, true},
        // The extension does not fit beside the main packet: the file is left as it is.
        {"lossy, keep all, extended XMP", {"-q=90", "-nostrip"}, true, all, 2, false},
        {"lossy, keep all", {"-q=90", "-nostrip"}, false, all, 0, true},
        // The encoder writes a JFIF header of its own; the IPTC segment follows the kept Exif one.
        {"lossy, default", {"-q=90"}, true, {"jfif", "exif", "iptc", "icc"}, 0, true},
        {"lossy, strip", {"-q=90", "-strip"}, true, {"jfif", "icc"}, 0, true},
    };
    for (const auto& c : cases) {
        const bytes& source = c.extended ? with_extension : without_extension;
        const auto expected = metadata_by_kind(folder / (c.extended ? "extended.jpg" : "plain.jpg"));
        std::string path = put("meta-read-back.jpg", source);
        std::vector<std::string> args = c.switches;
        args.push_back(path);
        EXPECT_EQ(run_core(args, options), c.exit_code) << c.name;
        EXPECT_EQ(read_file(path) != source, c.changed) << c.name;
        const auto got = metadata_by_kind(path);
        for (const std::string& kind : all) {
            bool kept = std::find(c.kept.begin(), c.kept.end(), kind) != c.kept.end();
            auto found = got.find(kind);
            if (!kept) {
                EXPECT_EQ(found, got.end()) << c.name << ": " << kind << " is not kept";
            } else if (kind == "jfif" && found != got.end() && !expected.count(kind)) {
                // the encoder's own header where the source had none
            } else {
                ASSERT_NE(found, got.end()) << c.name << ": " << kind << " is kept";
                EXPECT_EQ(found->second, expected.at(kind)) << c.name << ": " << kind;
            }
        }
    }
}

namespace {

// The colours a colour-managed viewer shows: the decoded pixels through the file's profile to
// sRGB (Little CMS), or as they are without one.
std::optional<bytes> shown_colours(const bytes& jpeg) {
    std::optional<jpeg_test::decoded_image> image = jpeg_test::decode(jpeg);
    if (!image) return std::nullopt;
    const bytes profile = jpeg_test::embedded_profile(jpeg);
    return profile.empty() ? image->pixels : lcms_to_srgb(profile, image->pixels);
}

}  // namespace

// -strip keeps a wide-gamut profile whose pixels it does not convert: without it every colour would
// shift towards grey. A profile that shows the pixels as sRGB does may go.
TEST_F(jpeg_lossy_engine, strip_keeps_the_colours_shown) {
    const bytes srgb_profile = jpeg_test::srgb_profile();
    // Saturated flat colours: the profile moves them far, the encoder hardly.
    const bytes picture = jpeg_test::run_cjpeg(flat_graphic_ppm(64, 48), {"-quality", "97", "-sample", "1x1"});
    struct {
        const char* name;
        bytes profile;
        std::vector<std::string> switches;
        bool profile_kept;
        double allowed;  // mean error per sample, between the colours shown before and after
    } const cases[] = {
        {"wide gamut, lossy", wide_gamut_profile(), {"-q=90", "-strip"}, true, 3.0},
        {"wide gamut, lossless", wide_gamut_profile(), {"-l", "-strip"}, true, 0.01},
        {"wide gamut, converted", wide_gamut_profile(), {"-q=90", "-strip", "-srgb"}, false, 3.0},
        {"sRGB, lossy", srgb_profile, {"-q=90", "-strip"}, false, 3.0},
        {"sRGB, lossless", srgb_profile, {"-l", "-strip"}, false, 0.5},
    };
    for (const auto& c : cases) {
        bytes source = jpeg_test::insert_segments(picture, icc_chunks(c.profile, 2));
        std::optional<bytes> before = shown_colours(source);
        ASSERT_TRUE(before) << c.name;
        std::string path = put("gamut.jpg", source);
        std::vector<std::string> args = c.switches;
        args.push_back(path);
        EXPECT_EQ(run_core(args, options), 0) << c.name;
        bytes result = read_file(path);
        EXPECT_LT(result.size(), source.size()) << c.name;
        EXPECT_EQ(jpeg_test::first_segment(result, 0xE2).has_value(), c.profile_kept) << c.name;
        std::optional<bytes> after = shown_colours(result);
        ASSERT_TRUE(after) << c.name;
        EXPECT_LT(mean_error(*after, *before), c.allowed) << c.name;
    }
    // The comparison means something: the wide-gamut pixels shown as sRGB lie far off.
    bytes wide = jpeg_test::insert_segments(picture, icc_chunks(wide_gamut_profile(), 2));
    EXPECT_GT(mean_error(jpeg_test::decode(wide)->pixels, *shown_colours(wide)), 9.0);
}

namespace {

// The colours a colour-managed viewer shows, as sRGB: the decoded samples through the file's
// profile (Little CMS, grey, RGB or the inverted CMYK that JPEG files store), or as they are
// without one (nothing for CMYK without a profile, which has no colours of its own).
std::optional<bytes> shown_as_srgb(const bytes& jpeg) {
    std::optional<jpeg_test::decoded_image> image = jpeg_test::decode(jpeg);
    if (!image) return std::nullopt;
    const bytes profile = jpeg_test::embedded_profile(jpeg);
    const bool grey = image->components == 1;
    const bool cmyk = image->components == 4;
    bytes shown(std::size_t {image->width} * image->height * 3);
    if (profile.empty()) {
        if (cmyk) return std::nullopt;
        for (std::size_t i = 0; i < shown.size(); ++i) shown[i] = image->pixels[grey ? i / 3 : i];
        return shown;
    }
    const cmsUInt32Number format = grey ? TYPE_GRAY_8 : cmyk ? TYPE_CMYK_8_REV : TYPE_RGB_8;
    cmsHPROFILE source = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(source, format, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    if (t != nullptr) cmsDoTransform(t, image->pixels.data(), shown.data(), image->width * image->height);
    if (t != nullptr) cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
    if (t == nullptr) return std::nullopt;
    return shown;
}

}  // namespace

// A file asked for sRGB is either converted or fails unchanged; one already shown as sRGB is done
// as it is. Only the lossy road converts, so a Display-P3 file below the target quality (and any
// file at -nostrip), which the option rules or the quality choice keep off it, is never transcoded
// with its profile and unconverted pixels and exit 0.
TEST_F(jpeg_lossy_engine, srgb_is_done_or_the_file_fails) {
    enum class outcome { converted, done, refused };
    const bytes p3 = jpeg_test::display_p3_profile();
    const auto tagged = [](const bytes& jpeg, const bytes& profile) {
        return jpeg_test::insert_segments(jpeg, {segment(0xE2, jpeg_test::icc_data(profile))});
    };
    // Saturated flat colours: the profile moves them far, a re-encode hardly.
    const auto graphic = [](int quality) {
        return jpeg_test::run_cjpeg(flat_graphic_ppm(128, 96), {"-quality", std::to_string(quality), "-sample", "1x1"});
    };
    const bytes grey = jpeg_test::run_cjpeg(flat_graphic_ppm(64, 48), {"-grayscale", "-quality", "95"});
    const bytes cmyk = jpeg_test::make_cmyk_jpeg(64, 48);
    const bytes ycck = jpeg_test::make_cmyk_jpeg(64, 48, jpeg_test::cmyk_coding::ycck);
    // Coded tighter than the re-encode at its own quality codes it (some 1,600 bytes less, more
    // than the profile the conversion drops): the lossy road cannot write a smaller file.
    const bytes tight = tagged(jpeg_test::run_cjpeg(flat_graphic_ppm(512, 384), {"-quality", "95", "-sample", "1x1",
                                                                                "-optimize", "-progressive"}),
                               p3);
    struct {
        const char* name;
        bytes source;
        std::vector<std::string> switches;
        outcome expected;
    } const cases[] = {
        {"P3 at 95", tagged(graphic(95), p3), {"-srgb"}, outcome::converted},
        {"P3 at 95, -q=90", tagged(graphic(95), p3), {"-q=90", "-srgb"}, outcome::converted},
        {"P3 at 95, -strip", tagged(graphic(95), p3), {"-strip", "-srgb"}, outcome::converted},
        {"P3 at 95, -nostrip", tagged(graphic(95), p3), {"-nostrip", "-srgb"}, outcome::refused},
        {"P3 at 75", tagged(graphic(75), p3), {"-srgb"}, outcome::refused},
        {"P3 at 75, -q=90", tagged(graphic(75), p3), {"-q=90", "-srgb"}, outcome::refused},
        {"P3 at 75, -nostrip", tagged(graphic(75), p3), {"-nostrip", "-srgb"}, outcome::refused},
        {"P3 at 75, -strip", tagged(graphic(75), p3), {"-strip", "-srgb"}, outcome::refused},
        {"P3 at 95, re-encode not smaller", tight, {"-q=95", "-srgb"}, outcome::refused},
        {"P3 at 95, re-encode not smaller, without -srgb", tight, {"-q=95"}, outcome::done},
        {"untagged at 75", graphic(75), {"-srgb"}, outcome::done},
        {"untagged at 95", graphic(95), {"-q=90", "-srgb"}, outcome::done},
        {"sRGB-tagged at 75", tagged(graphic(75), jpeg_test::srgb_profile()), {"-srgb"}, outcome::done},
        {"sRGB-tagged at 75, -nostrip", tagged(graphic(75), jpeg_test::srgb_profile()), {"-nostrip", "-srgb"},
         outcome::done},
        {"grey file, sRGB greys", tagged(grey, jpeg_test::srgb_grey_profile()), {"-srgb"}, outcome::done},
        {"grey file, linear greys", tagged(grey, jpeg_test::linear_grey_profile()), {"-srgb"}, outcome::refused},
        {"CMYK with a profile", tagged(cmyk, cmyk_profile()), {"-q=95", "-srgb"}, outcome::converted},
        {"YCCK (Adobe segment) with a profile", tagged(ycck, cmyk_profile()), {"-q=95", "-srgb"},
         outcome::converted},
        {"CMYK with a profile, -nostrip", tagged(cmyk, cmyk_profile()), {"-nostrip", "-srgb"}, outcome::refused},
        {"CMYK without a profile", cmyk, {"-srgb"}, outcome::refused},
        {"YCCK without a profile, -strip", ycck, {"-strip", "-srgb"}, outcome::refused},
    };
    for (const auto& c : cases) {
        const std::string path = put("srgb.jpg", c.source);
        std::vector<std::string> args = c.switches;
        args.insert(args.end(), {"--", path});
        const int exit_code = run_core(args, options);
        const bytes result = read_file(path);
        if (c.expected == outcome::refused) {
            EXPECT_EQ(exit_code, 2) << c.name;
            EXPECT_TRUE(result == c.source) << c.name << ": the file is unchanged";
            continue;
        }
        EXPECT_EQ(exit_code, 0) << c.name;
        EXPECT_LE(result.size(), c.source.size()) << c.name;
        if (c.expected == outcome::converted) {
            EXPECT_TRUE(jpeg_test::embedded_profile(result).empty()) << c.name << ": no profile is left";
        }
        // What a viewer shows stays, within the re-encode's error.
        const std::optional<bytes> before = shown_as_srgb(c.source);
        const std::optional<bytes> after = shown_as_srgb(result);
        ASSERT_TRUE(before && after) << c.name;
        EXPECT_LT(mean_error(*after, *before), 4.0) << c.name;
    }
    // The comparison means something: the P3 samples read as sRGB lie far from what is shown.
    const bytes p3_photo = tagged(graphic(95), p3);
    EXPECT_GT(mean_error(jpeg_test::decode(p3_photo)->pixels, *shown_as_srgb(p3_photo)), 6.0);
}
