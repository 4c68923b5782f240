// What the lossy road carries of a source's APPn segments into the encoder's metadata strings,
// and how the ICC profile is put together for the sRGB conversion.
#include <gtest/gtest.h>
#include <md5.h>

#include <array>
#include <cstdio>
#include <string>

#include "core/jpg/exif_orientation.h"
#include "core/jpg/jpeg_metadata.h"
#include "core/jpg/jpeg_srgb.h"
#include "tests/jpeg/jpeg_fixtures.h"

namespace {

using jpeg_test::bytes;

constexpr int app0 = 0xE0, app1 = 0xE1, app2 = 0xE2, app13 = 0xED, app14 = 0xEE;

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

jpeg_segment exif(std::uint16_t orientation) { return {app1, jpeg_test::exif_data(orientation)}; }
jpeg_segment exif_without_orientation() {
    bytes data = jpeg_test::exif_data(6);
    // Rename the Orientation tag (0x0112, little-endian) so that IFD0 no longer holds one.
    for (std::size_t i = 6; i + 1 < data.size(); ++i) {
        if (data[i] == 0x12 && data[i + 1] == 0x01) data[i] = 0x13;
    }
    return {app1, data};
}
jpeg_segment xmp(const std::string& packet) { return {app1, text(std::string("http://ns.adobe.com/xap/1.0/") + '\0' + packet)}; }
jpeg_segment plain(int code, const std::string& data) { return {code, text(data)}; }
jpeg_segment icc_chunk(int sequence, int count, const std::string& part) {
    return {app2, text(std::string("ICC_PROFILE") + '\0' + char(sequence) + char(count) + part)};
}

std::string payload(const jpeg_segment& s, std::size_t skip) { return std::string(s.data.begin() + skip, s.data.end()); }
std::string whole(const jpeg_segment& s) {
    std::size_t length = s.data.size() + 2;
    return std::string {char(0xFF), char(s.code), char(length >> 8), char(length & 0xFF)} + payload(s, 0);
}

struct carried {
    std::string exif, xmp, iccp, app_markers;
    bool carried_all = true;
    std::array<jpeg_encoder::EncoderParam::metadata_place, 3> places {};
};

carried carry(const std::vector<jpeg_segment>& segments, std::uint8_t strip_level, bool keep_exif = true,
              bool keep_icc = true, bool to_srgb = false, bool trailer_kept = false) {
    image_context ctx = jpeg_test::context_for(jpeg_test::engine_flags(), 100000);
    ctx.strip_level = strip_level;
    ctx.keep_exif = keep_exif;
    ctx.keep_icc = keep_icc;
    ctx.to_srgb = to_srgb;
    jpeg_encoder::EncoderParam param;
    param.exif = "stale";  // emptied first below strip level 2
    bool all = carry_lossy_metadata(segments, ctx, trailer_kept, 100000, param);
    return {param.exif, param.xmp, param.iccp, param.app_markers, all, param.places};
}

// Strip level 0 keeps every segment: the comments too, and the APP0 and other segments in front of
// the first recognised one.
TEST(jpeg_lossy_metadata, strip_level_0_keeps_every_segment) {
    constexpr int com = 0xFE, app15 = 0xEF;
    jpeg_segment jfif = plain(app0, std::string("JFIF") + '\0' + "xxxxxxxx");
    jpeg_segment photoshop = plain(app13, "Photoshop 3.0");
    jpeg_segment comment = plain(com, "taken on the pier");
    jpeg_segment vendor = plain(app15, "vendor data");
    carried c = carry({jfif, comment, vendor, exif(6), photoshop, xmp("first"), xmp("second"), exif(3), comment}, 0);
    EXPECT_TRUE(c.carried_all);
    EXPECT_EQ(c.exif, payload(exif(6), 6));
    EXPECT_EQ(c.xmp, "first");  // the first XMP is the packet...
    // ...and everything else goes over whole, in its order: a second XMP packet and a second
    // Exif segment as well.
    EXPECT_EQ(c.app_markers, whole(jfif) + whole(comment) + whole(vendor) + whole(photoshop) + whole(xmp("second")) +
                                 whole(exif(3)) + whole(comment));
}

TEST(jpeg_lossy_metadata, strip_level_1_keeps_a_turning_orientation_only) {
    jpeg_segment photoshop = plain(app13, "Photoshop 3.0");
    struct {
        const char* name;
        std::vector<jpeg_segment> segments;
        bool keep_exif;
        std::string exif, app_markers;
    } const cases[] = {
        {"orientation 6", {photoshop, exif(6), photoshop}, true, payload(exif(6), 6), whole(photoshop)},
        {"exif not wanted", {exif(6), photoshop}, false, "", ""},
        {"orientation 1", {exif(1), photoshop}, true, "", ""},
        {"no orientation tag", {exif_without_orientation(), photoshop}, true, "", ""},
        {"xmp dropped and closes the run", {exif(3), xmp("p"), photoshop}, true, payload(exif(3), 6), ""},
        {"comments go only where everything is kept", {exif(6), plain(0xFE, "note"), photoshop}, true,
         payload(exif(6), 6), whole(photoshop)},
        // A second Exif segment's followers are not taken for the first's.
        {"only the first Exif segment and its followers", {exif(6), photoshop, exif(3), photoshop}, true,
         payload(exif(6), 6), whole(photoshop)},
    };
    for (const auto& c : cases) {
        carried got = carry(c.segments, 1, c.keep_exif);
        EXPECT_EQ(got.exif, c.exif) << c.name;
        EXPECT_EQ(got.xmp, "") << c.name;
        EXPECT_EQ(got.app_markers, c.app_markers) << c.name;
    }
}

// Strip level 1 keeps the XMP that names a motion photo's video or a gain map, and the ISO gain-map
// segment, while the data they point to stays behind the image.
TEST(jpeg_lossy_metadata, strip_level_1_keeps_the_index_of_the_data_after_the_image) {
    const std::string container = "<x:xmpmeta xmlns:Container=\"http://ns.google.com/photos/1.0/container/\"/>";
    const std::string gain_map = "<x:xmpmeta xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\" hdrgm:Version=\"1.0\"/>";
    const std::string micro_video = "<x:xmpmeta xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" "
                                    "GCamera:MicroVideo=\"1\" GCamera:MicroVideoOffset=\"3000\"/>";
    const std::string burst = "<x:xmpmeta xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" GCamera:BurstID=\"7\"/>";
    jpeg_segment iso = plain(app2, std::string("urn:iso:std:iso:ts:21496:-1") + '\0' + std::string(4, '\0'));
    jpeg_segment mpf = plain(app2, std::string("MPF") + '\0' + "index");
    jpeg_segment extension = {app1, text(std::string("http://ns.adobe.com/xmp/extension/") + '\0' + std::string(40, 'G') + "part")};
    struct {
        const char* name;
        std::vector<jpeg_segment> segments;
        bool trailer_kept;
        std::string exif, xmp, app_markers;
    } const cases[] = {
        {"container directory", {exif(6), xmp(container), iso, mpf}, true, payload(exif(6), 6), container,
         whole(iso) + whole(mpf)},
        {"gain-map version", {xmp(gain_map)}, true, "", gain_map, ""},
        {"motion photo by its offset", {xmp(micro_video)}, true, "", micro_video, ""},
        // The extension goes over whole, as it was, wherever it lies.
        {"extension of the naming packet", {extension, xmp(container)}, true, "", container, whole(extension)},
        {"no data after the image", {exif(6), xmp(container), extension, iso, mpf}, false, payload(exif(6), 6), "",
         whole(mpf)},
        {"a packet that names nothing", {xmp(burst), xmp("p"), extension, iso}, true, "", "", whole(iso)},
    };
    for (const auto& c : cases) {
        carried got = carry(c.segments, 1, true, true, false, c.trailer_kept);
        EXPECT_TRUE(got.carried_all) << c.name;
        EXPECT_EQ(got.exif, c.exif) << c.name;
        EXPECT_EQ(got.xmp, c.xmp) << c.name;
        EXPECT_EQ(got.app_markers, c.app_markers) << c.name;
    }
}

// At -nostrip the Exif segment keeps its place right behind JFIF, where readers look for it: JFIF
// Exif IPTC XMP COM comes out in that order, not as JFIF IPTC COM Exif XMP.
TEST(jpeg_lossy_metadata, strings_keep_their_places_in_the_source_order) {
    using kind = jpeg_encoder::EncoderParam::metadata_kind;
    constexpr std::size_t behind = jpeg_encoder::EncoderParam::behind_app_markers;
    jpeg_segment jfif = plain(app0, std::string("JFIF") + '\0' + "xxxxxxxx");
    jpeg_segment iptc = plain(app13, "Photoshop 3.0");
    jpeg_segment comment = plain(0xFE, "note");
    jpeg_segment mpf = plain(app2, std::string("MPF") + '\0' + "index");
    const std::size_t j = whole(jfif).size(), i = whole(iptc).size();
    struct {
        const char* name;
        std::vector<jpeg_segment> segments;
        std::uint8_t strip_level;
        std::string app_markers;
        std::array<jpeg_encoder::EncoderParam::metadata_place, 3> places;
    } const cases[] = {
        {"keep all", {jfif, exif(6), iptc, xmp("p"), comment}, 0, whole(jfif) + whole(iptc) + whole(comment),
         {{{kind::exif, j}, {kind::xmp, j + i}, {kind::icc, behind}}}},
        {"keep all, XMP first", {jfif, xmp("p"), exif(6), icc_chunk(1, 1, "A")}, 0, whole(jfif),
         {{{kind::xmp, j}, {kind::exif, j}, {kind::icc, j}}}},
        // The default level keeps the multi-picture index whatever precedes it.
        {"default", {jfif, mpf, exif(6), iptc, icc_chunk(1, 1, "A")}, 1, whole(mpf) + whole(iptc),
         {{{kind::exif, whole(mpf).size()}, {kind::icc, whole(mpf).size() + i}, {kind::xmp, behind}}}},
    };
    for (const auto& c : cases) {
        carried got = carry(c.segments, c.strip_level);
        EXPECT_EQ(got.app_markers, c.app_markers) << c.name;
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(got.places[k].kind, c.places[k].kind) << c.name << " " << k;
            EXPECT_EQ(got.places[k].offset, c.places[k].offset) << c.name << " " << k;
        }
    }
}

TEST(jpeg_lossy_metadata, adobe_segment_goes_over_unless_colours_change) {
    jpeg_segment adobe = plain(app14, std::string("Adobe") + std::string(7, '\0'));
    for (std::uint8_t level : {0, 1}) {
        EXPECT_EQ(carry({adobe}, level).app_markers, whole(adobe)) << int {level};
        EXPECT_EQ(carry({adobe}, level, true, true, true).app_markers, "") << int {level};
    }
    EXPECT_EQ(carry({adobe}, 2).app_markers, "");
}

TEST(jpeg_lossy_metadata, icc_chunks_are_put_in_sequence_order) {
    std::vector<jpeg_segment> segments = {icc_chunk(2, 3, "BB"), icc_chunk(1, 3, "AA"), icc_chunk(3, 3, "CC")};
    EXPECT_EQ(carry(segments, 1).iccp, "AABBCC");
    EXPECT_EQ(carry(segments, 1, true, false).iccp, "");  // profile not kept
    std::vector<std::uint8_t> profile;
    ASSERT_TRUE(read_icc_profile(segments, profile));
    EXPECT_EQ(std::string(profile.begin(), profile.end()), "AABBCC");
}

TEST(jpeg_lossy_metadata, an_inconsistent_profile_drops_all_metadata) {
    const std::vector<std::vector<jpeg_segment>> cases = {
        {exif(6), icc_chunk(1, 2, "A"), icc_chunk(1, 2, "B")},  // sequence 1 twice
        {exif(6), icc_chunk(1, 3, "A"), icc_chunk(2, 4, "B")},  // counts disagree
        {exif(6), icc_chunk(1, 3, "A"), icc_chunk(3, 3, "C")},  // chunk 2 missing
        {exif(6), icc_chunk(0, 1, "A")},                        // sequence 0
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        carried c = carry(cases[i], 1, false);
        EXPECT_EQ(c.exif + c.xmp + c.iccp + c.app_markers, "") << i;
        // An orientation to apply stays, alone: without it the picture would show sideways.
        image_context ctx = jpeg_test::context_for(jpeg_test::engine_flags(), 100000);
        ctx.strip_level = 1;
        ctx.exif_orientation = 6;
        jpeg_encoder::EncoderParam param;
        EXPECT_TRUE(carry_lossy_metadata(cases[i], ctx, false, 100000, param)) << i;
        EXPECT_EQ(exif_orientation(reinterpret_cast<const std::uint8_t*>(("Exif" + std::string(2, '\0') + param.exif).data()),
                                   6 + param.exif.size()),
                  6)
            << i;
        EXPECT_EQ(param.xmp + param.iccp + param.app_markers, "") << i;
        EXPECT_TRUE(c.carried_all) << i;
        // Where everything was to be kept, the file cannot be written without the profile.
        EXPECT_FALSE(carry(cases[i], 0).carried_all) << i;
        std::vector<std::uint8_t> profile;
        EXPECT_FALSE(read_icc_profile(cases[i], profile)) << i;
    }
}

std::string md5_hex(const std::string& data) {
    MD5_CTX md5;
    MD5Init(&md5);
    MD5Update(&md5, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    std::uint8_t digest[MD5_DIGEST_LENGTH];
    MD5Final(digest, &md5);
    std::string hex;
    char two[3];
    for (std::uint8_t byte : digest) {
        std::snprintf(two, sizeof(two), "%02X", byte);
        hex += two;
    }
    return hex;
}

jpeg_segment extended_portion(const std::string& guid, std::uint32_t total, std::uint32_t offset,
                              const std::string& part) {
    std::string data = std::string("http://ns.adobe.com/xmp/extension/") + '\0' + guid;
    for (std::uint32_t v : {total, offset}) {
        for (int shift = 24; shift >= 0; shift -= 8) data += char((v >> shift) & 0xFF);
    }
    return {app1, text(data + part)};
}

TEST(jpeg_lossy_metadata, extended_xmp_is_appended_once_verified) {
    const std::string extension = "<rdf:Description>a long extended packet</rdf:Description>";
    const std::string guid = md5_hex(extension);
    // The note as Adobe's writers put it (an attribute in double quotes), as other XML writers do
    // (single quotes, spaces around the sign) and as exiftool writes every property (an element).
    const std::string attribute = "<x:xmpmeta xmpNote:HasExtendedXMP=\"" + guid + "\"/>";
    const std::string single_quoted = "<x:xmpmeta xmpNote:HasExtendedXMP = '" + guid + "'/>";
    const std::string element = "<rdf:Description>\n  <xmpNote:HasExtendedXMP>" + guid +
                                "</xmpNote:HasExtendedXMP>\n</rdf:Description>";
    const std::string other_guid = "<x:xmpmeta xmpNote:HasExtendedXMP=\"" + std::string(32, 'A') + "\"/>";
    const std::string unquoted = "<x:xmpmeta xmpNote:HasExtendedXMP=" + guid + "/>";
    const auto total = static_cast<std::uint32_t>(extension.size());
    jpeg_segment first = extended_portion(guid, total, 0, extension.substr(0, 20));
    jpeg_segment second = extended_portion(guid, total, 20, extension.substr(20));
    struct {
        const char* name;
        std::vector<jpeg_segment> segments;
        std::string xmp;
        bool carried_all;
    } const cases[] = {
        {"both portions", {xmp(attribute), second, first}, attribute + extension, true},
        {"single quotes", {xmp(single_quoted), first, second}, single_quoted + extension, true},
        // The note as an element verifies too: exiftool's files keep their extension at -nostrip.
        {"element form", {xmp(element), first, second}, element + extension, true},
        {"no extension at all", {xmp(attribute)}, attribute, true},
        {"one portion missing", {xmp(attribute), first}, attribute, false},
        {"main names another packet", {xmp(other_guid), first, second}, other_guid, false},
        {"note without quotes", {xmp(unquoted), first, second}, unquoted, false},
        {"digest does not match", {xmp(attribute), extended_portion(guid, total, 0, std::string(total, 'z'))}, attribute,
         false},
        {"portion beyond the declared length", {xmp(attribute), first, extended_portion(guid, total, total - 2, "xyz")},
         attribute, false},
        {"a portion of another packet", {xmp(attribute), first, second, extended_portion(std::string(32, 'B'), 4, 0, "abcd")},
         attribute, false},
    };
    for (const auto& c : cases) {
        carried got = carry(c.segments, 0);
        EXPECT_EQ(got.xmp, c.xmp) << c.name;
        // An extension that cannot go over leaves the file as it is rather than dropped silently.
        EXPECT_EQ(got.carried_all, c.carried_all) << c.name;
    }
}

// A hostile portion that declares a 4 GiB packet is ignored instead of being allocated.
TEST(jpeg_lossy_metadata, extended_xmp_length_is_bounded_by_the_source) {
    extended_xmp_state state;
    state.max_length = 100000;
    std::string data = std::string(32, 'G') + "\xFF\xFF\xFF\xF0" + std::string(4, '\0') + "part";
    EXPECT_EQ(merge_extended_xmp(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), state), 0);
    EXPECT_TRUE(state.buffer.empty());
}

TEST(jpeg_lossy_metadata, hex_bytes_are_two_uppercase_digits) {
    char out[3];
    format_hex_byte(out, 0x0A);
    EXPECT_STREQ(out, "0A");
    format_hex_byte(out, 0xFF);
    EXPECT_STREQ(out, "FF");
}

}  // namespace
