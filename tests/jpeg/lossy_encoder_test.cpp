// The engine's own encoder layer: its output decoded by the JPEG library's decompressor, the
// chroma modes read back from the frame header, and the metadata segments it writes or refuses.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "core/jpg/encoder/lossy_encoder.h"
#include "tests/jpeg/jpeg_fixtures.h"

namespace {

using jpeg_encoder::EncoderParam;
using jpeg_test::bytes;
using jpeg_test::mean_error;

constexpr unsigned test_width = 61;  // odd sizes: partial blocks and chroma on both edges
constexpr unsigned test_height = 37;

bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes rgb_picture(jpeg_test::picture kind) {
    bytes ppm = jpeg_test::make_ppm(test_width, test_height, kind);
    return bytes(ppm.end() - test_width * test_height * 3, ppm.end());
}

bytes encode(const bytes& rgb, const EncoderParam& param) {
    std::string out;
    if (!jpeg_encoder::Encode(rgb.data(), test_width, test_height, test_width * 3, param, &out)) return {};
    return bytes(out.begin(), out.end());
}

// The error Debian's cjpeg makes on the same picture at the same quality and sampling: our
// encoder may trade a little of it for size, not more.
double reference_error(const bytes& rgb, int quality, const char* sampling) {
    bytes jpeg = jpeg_test::run_cjpeg(jpeg_test::make_ppm(test_width, test_height, jpeg_test::picture::colour),
                                      {"-quality", std::to_string(quality), "-sample", sampling});
    std::optional<jpeg_test::decoded_image> decoded = jpeg_test::decode(jpeg);
    return decoded ? mean_error(decoded->pixels, rgb) : 0.0;
}
constexpr double error_allowance = 1.4;

TEST(lossy_encoder, chroma_modes_decode_close_to_the_input) {
    struct {
        int yuv_mode;
        unsigned components, luma_factor;
    } const cases[] = {
        {jpeg_encoder::yuv_420, 3, 2},
        {jpeg_encoder::yuv_444, 3, 1},
        {jpeg_encoder::yuv_400, 1, 1},
    };
    REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
    bytes rgb = rgb_picture(jpeg_test::picture::colour);
    for (const auto& c : cases) {
        double allowed = error_allowance * reference_error(rgb, 92, c.luma_factor == 2 ? "2x2" : "1x1");
        // Every combination of the four switches, trellis rounding without `Huffman_compress`
        // included (the fastest effort level's settings).
        for (int switches = 0; switches < 16; ++switches) {
            EncoderParam param;
            param.yuv_mode = c.yuv_mode;
            param.Huffman_compress = (switches & 1) != 0;
            param.use_trellis = (switches & 2) != 0;
            param.adaptive_bias = (switches & 4) != 0;
            param.adaptive_quantization = (switches & 8) != 0;
            param.SetQuality(92);
            bytes jpeg = encode(rgb, param);
            ASSERT_FALSE(jpeg.empty()) << c.yuv_mode;
            std::optional<jpeg_test::frame_header> frame = jpeg_test::read_frame_header(jpeg);
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->width, test_width);
            EXPECT_EQ(frame->height, test_height);
            EXPECT_EQ(frame->components, c.components);
            EXPECT_EQ(frame->luma_h, c.luma_factor);
            EXPECT_EQ(frame->luma_v, c.luma_factor);
            EXPECT_FALSE(jpeg_test::is_progressive(jpeg));
            std::optional<jpeg_test::decoded_image> decoded = jpeg_test::decode(jpeg);
            ASSERT_TRUE(decoded) << c.yuv_mode << " " << switches;
            if (c.components == 3) {
                EXPECT_LT(mean_error(decoded->pixels, rgb), allowed) << c.yuv_mode << " " << switches;
            }
        }
    }
}

// The fastest level asks for trellis rounding without Huffman optimisation: the JPEG library
// then writes scans its own decoder finds corrupt for subsampled chroma (the encoder rounds
// 4:2:0 pictures the plain way there), and sound ones for full chroma and grey.
TEST(lossy_encoder, trellis_without_huffman_optimisation_decodes_cleanly) {
    struct {
        unsigned width, height;
    } const sizes[] = {{8, 8}, {17, 9}, {61, 37}, {128, 96}, {203, 151}};
    for (const auto& size : sizes) {
        bytes ppm = jpeg_test::make_ppm(size.width, size.height, jpeg_test::picture::colour);
        bytes rgb(ppm.end() - size.width * size.height * 3, ppm.end());
        for (int yuv_mode : {jpeg_encoder::yuv_420, jpeg_encoder::yuv_444, jpeg_encoder::yuv_400}) {
            for (int quality : {40, 75, 90, 99}) {
                EncoderParam param;
                param.yuv_mode = yuv_mode;
                param.Huffman_compress = false;
                param.use_trellis = true;
                param.adaptive_bias = true;
                param.SetQuality(static_cast<float>(quality));
                std::string out;
                ASSERT_TRUE(jpeg_encoder::Encode(rgb.data(), static_cast<int>(size.width), static_cast<int>(size.height),
                                                 static_cast<int>(size.width * 3), param, &out));
                std::optional<jpeg_test::decoded_image> decoded = jpeg_test::decode(bytes(out.begin(), out.end()));
                ASSERT_TRUE(decoded) << size.width << "x" << size.height << " " << yuv_mode << " " << quality;
                EXPECT_EQ(decoded->width, size.width);
            }
        }
    }
}

TEST(lossy_encoder, lower_quality_gives_smaller_files) {
    bytes rgb = rgb_picture(jpeg_test::picture::colour);
    EncoderParam param;
    param.SetQuality(95);
    std::size_t high = encode(rgb, param).size();
    param.SetQuality(60);
    std::size_t low = encode(rgb, param).size();
    EXPECT_GT(low, 0u);
    EXPECT_LT(low, high);
}

// The order the encoder writes: JFIF header, then the copied segments with the strings' segments
// where their places put them (by default behind them all: Exif, ICC chunks, XMP).
TEST(lossy_encoder, writes_metadata_segments_in_order) {
    bytes rgb = rgb_picture(jpeg_test::picture::colour);
    bytes exif = jpeg_test::exif_data(6);
    bytes app13 = jpeg_test::segment(0xED, {'P', 'h', 'o', 't', 'o'});
    bytes comment = jpeg_test::segment(0xFE, {'n', 'o', 't', 'e'});
    bytes jfif = jpeg_test::segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 1, 0, 72, 0, 72, 0, 0});
    using kind = EncoderParam::metadata_kind;
    constexpr std::size_t behind = EncoderParam::behind_app_markers;
    const std::size_t after_jfif = jfif.size();
    const std::size_t after_app13 = jfif.size() + app13.size();
    struct {
        const char* name;
        bytes copied;
        std::array<EncoderParam::metadata_place, 3> places;
        std::vector<int> codes;
    } const cases[] = {
        {"the library's JFIF header", app13 + comment, EncoderParam::default_places, {0xE0, 0xED, 0xFE, 0xE1, 0xE2, 0xE2, 0xE1}},
        {"the source's JFIF header instead", jfif + app13, EncoderParam::default_places, {0xE0, 0xED, 0xE1, 0xE2, 0xE2, 0xE1}},
        {"each string where the source had it", jfif + app13 + comment,
         {{{kind::exif, after_jfif}, {kind::xmp, after_app13}, {kind::icc, behind}}},
         {0xE0, 0xE1, 0xED, 0xE1, 0xFE, 0xE2, 0xE2}},
        {"XMP before Exif", jfif + comment, {{{kind::xmp, after_jfif}, {kind::exif, after_jfif}, {kind::icc, after_jfif}}},
         {0xE0, 0xE1, 0xE1, 0xE2, 0xE2, 0xFE}},
    };
    for (const auto& c : cases) {
        EncoderParam param;
        param.exif.assign(exif.begin() + 6, exif.end());
        param.xmp = "<x:xmpmeta/>";
        param.iccp = std::string(70000, 'p');  // two chunks
        param.app_markers.assign(c.copied.begin(), c.copied.end());
        param.places = c.places;
        bytes jpeg = encode(rgb, param);
        ASSERT_FALSE(jpeg.empty()) << c.name;
        EXPECT_EQ(jpeg_test::segment_codes(jpeg), c.codes) << c.name;
        // The first APP1 is the string placed first of the two.
        const bool xmp_first = c.places[0].kind == kind::xmp;
        std::optional<bytes> first_app1 = jpeg_test::first_segment(jpeg, 0xE1);
        ASSERT_TRUE(first_app1) << c.name;
        EXPECT_EQ(std::string(first_app1->begin(), first_app1->begin() + 4), xmp_first ? "http" : "Exif") << c.name;
        if (!xmp_first) {
            EXPECT_EQ(first_app1, exif) << c.name;
        }
        std::optional<bytes> icc = jpeg_test::first_segment(jpeg, 0xE2);
        ASSERT_TRUE(icc) << c.name;
        EXPECT_EQ((*icc)[12], 1);  // chunk 1 of 2
        EXPECT_EQ((*icc)[13], 2);
        std::optional<bytes> app0 = jpeg_test::first_segment(jpeg, 0xE0);
        ASSERT_TRUE(app0) << c.name;
        EXPECT_EQ(std::string(app0->begin(), app0->begin() + 4), "JFIF") << c.name;
        EXPECT_TRUE(jpeg_test::decode(jpeg)) << c.name;
    }
    // The source's header is the one written, as it was.
    EncoderParam param;
    param.app_markers.assign(jfif.begin(), jfif.end());
    EXPECT_EQ(jpeg_test::first_segment(encode(rgb, param), 0xE0), bytes(jfif.begin() + 4, jfif.end()));
}

// The Adobe segment describes the output's coding: copied from an RGB-coded source, its "no
// transform" on a YCbCr output would have decoders show the YCbCr samples as RGB.
TEST(lossy_encoder, adobe_segment_describes_the_output_coding) {
    REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
    bytes rgb = rgb_picture(jpeg_test::picture::colour);
    const bytes adobe_rgb = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0};
    EncoderParam param;
    bytes app14 = jpeg_test::segment(0xEE, adobe_rgb);
    param.app_markers.assign(app14.begin(), app14.end());
    param.SetQuality(95);
    bytes jpeg = encode(rgb, param);
    std::optional<bytes> written = jpeg_test::first_segment(jpeg, 0xEE);
    ASSERT_TRUE(written);
    EXPECT_EQ((*written)[11], 1);  // YCbCr
    std::optional<jpeg_test::decoded_image> decoded = jpeg_test::decode(jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_LT(mean_error(decoded->pixels, rgb), error_allowance * reference_error(rgb, 95, "2x2"));
}

TEST(lossy_encoder, refuses_what_no_segment_can_carry) {
    bytes rgb = rgb_picture(jpeg_test::picture::colour);
    struct {
        const char* name;
        void (*spoil)(EncoderParam&);
    } const cases[] = {
        {"xmp over one segment", [](EncoderParam& p) { p.xmp.assign(65505, 'x'); }},
        {"exif over one segment", [](EncoderParam& p) { p.exif.assign(65528, 'e'); }},
        {"profile over 255 chunks", [](EncoderParam& p) { p.iccp.assign(std::size_t {255} * 65519 + 1, 'i'); }},
        {"segment cut short", [](EncoderParam& p) { p.app_markers = std::string("\xFF\xED\x00\x10" "ab", 6); }},
        {"not a marker", [](EncoderParam& p) { p.app_markers = std::string("\x00\xED\x00\x02", 4); }},
    };
    for (const auto& c : cases) {
        EncoderParam param;
        c.spoil(param);
        std::string out = "stale";
        EXPECT_FALSE(jpeg_encoder::Encode(rgb.data(), test_width, test_height, test_width * 3, param, &out)) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }
    EncoderParam fits;
    fits.xmp.assign(65504, 'x');
    EXPECT_FALSE(encode(rgb, fits).empty());
}

TEST(lossy_encoder, refuses_impossible_sizes) {
    bytes rgb(3 * 4, 0);
    EncoderParam param;
    std::string out;
    EXPECT_FALSE(jpeg_encoder::Encode(rgb.data(), 0, 4, 0, param, &out));
    EXPECT_FALSE(jpeg_encoder::Encode(rgb.data(), 4, 1, 11, param, &out));  // stride below the row
    EXPECT_FALSE(jpeg_encoder::Encode(nullptr, 4, 1, 12, param, &out));
    EXPECT_FALSE(jpeg_encoder::Encode(rgb.data(), 65536, 1, 65536 * 3, param, &out));
}

}  // namespace
