// What each road and strip level leaves of a photo's metadata and of the data after its image,
// over fixtures as cameras, phones and programs write them, through the built engine: exiftool
// reads the tags, the XMP that names the data after the image and the images the multi-picture
// index lists, ImageMagick shows the picture upright, and the fixtures' own marker walk finds
// what follows the image, the segment order and the frame sizes.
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
using jpeg_test::picture;
using jpeg_test::segment;
using test_support::read_file;
using test_support::write_file;

constexpr int app0 = 0xE0, app1 = 0xE1, app2 = 0xE2, app13 = 0xED, app14 = 0xEE, com = 0xFE;

// A fixture: the file and what it holds.
struct fixture {
    std::string name;
    bytes data;
    bool camera_data = false;   // GPS and a maker note in its Exif segment
    std::uint16_t orientation = 1;
    bytes trailer;              // the user's data after the image; empty: none (padding is not)
    bool points_into_trailer = false;  // its maker note points there: -nostrip leaves it alone
    bool second_image = false;  // the trailer is an image its multi-picture index lists
    bool lossless_strip_keeps_progressive = false;  // the sequential transcode is larger
    bool adobe_decides_colours = false;  // its Adobe segment says how its components are coded
    std::vector<std::string> unchanged_in;  // modes whose road finds nothing smaller
    bool below_target = false;  // its own quality is below every target here: always the lossless road
    bool exact_turn = false;    // whole blocks: the lossless road can turn it exactly
    bool picture_behind = false;  // the trailer is a picture laid over this one's pixels (a gain map)
    std::optional<jpeg_test::trailing_item> index_xmp;  // the XMP naming the trailer
    bool iso_gain_map = false;  // an ISO 21496-1 gain-map segment in front
    bool extended_xmp = false;  // the XMP naming the trailer has an extension
    bool gps_in_second_exif = false;  // a second Exif segment, another camera's, holds GPS
};

struct mode {
    const char* name;
    std::vector<std::string> switches;
    std::uint8_t strip_level;
    bool lossless;  // pixels kept exactly (the quality estimate may send the others there too)
    bool rotate = false;
};

const mode modes[] = {
    {"default", {}, strip_default, false},
    {"strip", {"-strip"}, strip_all, false},
    {"nostrip", {"-nostrip"}, strip_none, false},
    {"lossless", {"-l"}, strip_default, true},
    {"lossless strip", {"-l", "-strip"}, strip_all, true},
    {"lossless nostrip", {"-l", "-nostrip"}, strip_none, true},
    {"quality 80", {"-q=80"}, strip_default, false},
    {"quality 80 nostrip", {"-q=80", "-nostrip"}, strip_none, false},
    {"rotate", {"-rotate"}, strip_default, false, true},
    {"lossless rotate", {"-l", "-rotate"}, strip_default, true, true},
};

// The APPn and comment segments of a file, in order, each as its code and data; of a
// multi-picture index only its kind (its offsets move with the image).
std::vector<std::pair<int, bytes>> metadata_segments(const bytes& jpeg) {
    std::vector<std::pair<int, bytes>> out;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const int code = jpeg[at + 1];
        const std::size_t length = (std::size_t {jpeg[at + 2]} << 8) | jpeg[at + 3];
        if ((code >= app0 && code <= 0xEF) || code == com) {
            bytes data(jpeg.begin() + static_cast<std::ptrdiff_t>(at + 4), jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
            if (code == 0xE2 && data.size() >= 4 && std::equal(data.begin(), data.begin() + 4, "MPF")) data.resize(4);
            out.emplace_back(code, std::move(data));
        }
        at += 2 + length;
    }
    return out;
}

// The bytes a tag pair (start, length) read by exiftool points to in `file`, or nothing.
std::optional<bytes> pointed_bytes(const bytes& file, const std::string& start, const std::string& length) {
    if (start == "-" || length == "-") return std::nullopt;
    const std::size_t at = std::stoul(start), size = std::stoul(length);
    if (at > file.size() || size > file.size() - at) return std::nullopt;
    return bytes(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + size));
}

const std::vector<std::string> read_tags = {"-GPS:GPSLatitude",          "-Minolta:CompressedImageSize",
                                            "-MPImage2:MPImageStart",    "-MPImage2:MPImageLength",
                                            "-Minolta:PreviewImageStart", "-Minolta:PreviewImageLength",
                                            "-IFD0:Orientation",         "-XMP-GCamera:MotionPhoto",
                                            "-XMP-hdrgm:Version",        "-XMP-Container:DirectoryItemLength",
                                            "-XMP-GDepth:Near"};
enum tag_column {
    gps, maker_note, mp_start, mp_length, preview_start, preview_length, orientation, motion_photo, gain_map_version,
    item_length, extension
};

// The last `length` bytes of `file`, as a reader of the container directory finds its last item.
std::optional<bytes> last_bytes(const bytes& file, const std::string& length) {
    if (length == "-") return std::nullopt;
    const std::size_t size = std::stoul(length);
    if (size > file.size()) return std::nullopt;
    return bytes(file.end() - static_cast<std::ptrdiff_t>(size), file.end());
}

bool starts_with(const bytes& data, const bytes& prefix) {
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// The ISO 21496-1 gain-map segments of a file (their data).
std::vector<bytes> gain_map_segments(const bytes& jpeg) {
    const std::string urn = std::string("urn:iso:std:iso:ts:21496:-1") + '\0';
    std::vector<bytes> out;
    for (const auto& [code, data] : metadata_segments(jpeg)) {
        if (code == app2 && starts_with(data, bytes(urn.begin(), urn.end()))) out.push_back(data);
    }
    return out;
}

std::size_t exif_segment_count(const bytes& jpeg) {
    const bytes signature = {'E', 'x', 'i', 'f', 0, 0};
    std::size_t count = 0;
    for (const auto& [code, data] : metadata_segments(jpeg)) count += code == app1 && starts_with(data, signature);
    return count;
}

// True for a frame wider than it is high.
bool landscape(const bytes& jpeg) {
    const std::optional<jpeg_test::frame_header> frame = jpeg_test::read_frame_header(jpeg);
    return frame && frame->width > frame->height;
}

class jpeg_metadata_roads : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"cjpeg", "djpeg", "exiftool", "mogrify"}) {
            if (!jpeg_test::find_tool(tool)) GTEST_SKIP() << tool << " is not installed";
        }
    }
    bytes photo(unsigned width, unsigned height) {
        return jpeg_test::run_cjpeg(jpeg_test::make_ppm(width, height, picture::colour), {"-quality", "95"});
    }
    std::vector<fixture> fixtures();
    test_support::temp_folder folder;
};

std::vector<fixture> jpeg_metadata_roads::fixtures() {
    const jpeg_test::camera_exif camera {1, "KONICA MINOLTA", true, {{0x0040, 123456}}};
    jpeg_test::camera_exif portrait = camera;
    portrait.orientation = 6;
    const bytes preview = jpeg_test::run_cjpeg(jpeg_test::make_ppm(16, 12, picture::colour), {"-quality", "60"});
    const bytes second = jpeg_test::run_cjpeg(jpeg_test::make_ppm(24, 16, picture::grey), {"-quality", "70"});
    bytes appended(2000);
    for (std::size_t i = 0; i < appended.size(); ++i) appended[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // The JPEG library's own encoder writes progressive files with a scan script searched for
    // the smallest size: their sequential transcode is larger.
    const bytes progressive = jpeg_test::run_program(
        MOZJPEG_CJPEG, jpeg_test::make_ppm(160, 120, picture::colour), {"-quality", "90"});
    const bytes upright = photo(64, 48);
    const bytes unaligned = photo(61, 45);  // partial blocks: no exact lossless turn
    // What phones put behind the image: a motion photo's video, a gain map (grey, a quarter of
    // the picture's size, landscape like it).
    bytes video = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'm', 'p', '4', '2', 0, 0, 0, 0, 'm', 'p', '4', '2', 'i', 's', 'o', 'm'};
    for (std::size_t i = 0; i < 3000; ++i) video.push_back(static_cast<std::uint8_t>(i * 13 + 5));
    const bytes gain_map = jpeg_test::run_cjpeg(jpeg_test::make_ppm(16, 12, picture::grey), {"-grayscale", "-quality", "85"});
    const bytes turned_exif = segment(app1, jpeg_test::exif_data(6));
    // What does not fit the main packet goes into its extension (a depth map's parameters).
    const jpeg_test::extended_xmp extension = jpeg_test::extended_xmp_segment(
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:GDepth=\"http://ns.google.com/photos/1.0/depthmap/\" "
        "GDepth:Format=\"RangeInverse\" GDepth:Near=\"1.5\"/></rdf:RDF></x:xmpmeta>");

    std::vector<fixture> out;
    out.push_back({"progressive with GPS", jpeg_test::insert_segments(progressive, {segment(app1, jpeg_test::camera_exif_data(camera))}),
                   true});
    out.back().lossless_strip_keeps_progressive = true;
    // Its quality is below the default target: the lossless road, whose sequential file is
    // larger, leaves it as it is wherever the metadata may stay.
    out.back().unchanged_in = {"default", "nostrip", "lossless", "lossless nostrip", "rotate", "lossless rotate"};
    out.push_back({"portrait with GPS and maker notes",
                   jpeg_test::insert_segments(unaligned, {segment(app1, jpeg_test::camera_exif_data(portrait))}), true, 6});
    out.push_back({"trailing preview", jpeg_test::with_trailing_preview(upright, {}, preview), false, 1, preview, true});
    out.push_back({"second image", jpeg_test::with_second_image(upright, second), false, 1, second, false, true});
    out.push_back({"appended bytes", jpeg_test::concat_bytes({upright, appended}), false, 1, appended});
    out.push_back({"padding after the image", jpeg_test::concat_bytes({upright, bytes(1000, 0)})});
    out.push_back({"XMP before Exif",
                   jpeg_test::insert_segments(unaligned, {segment(app1, jpeg_test::xmp_data("pier")), segment(app1, jpeg_test::exif_data(6))}),
                   false, 6});
    out.push_back({"segment order",
                   jpeg_test::insert_segments(upright, {segment(app1, jpeg_test::camera_exif_data(camera)),
                                                        segment(app13, {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0}),
                                                        segment(app1, jpeg_test::xmp_data("harbour")),
                                                        segment(com, {'o', 'n', ' ', 't', 'h', 'e', ' ', 'p', 'i', 'e', 'r'})}),
                   true});
    // YCCK-coded CMYK, which only its Adobe segment declares: the lossless road is its only one.
    out.push_back({"CMYK with GPS",
                   jpeg_test::insert_segments(jpeg_test::make_cmyk_jpeg(64, 48, jpeg_test::cmyk_coding::ycck), {segment(app1, jpeg_test::camera_exif_data(camera))}),
                   true});
    out.back().adobe_decides_colours = true;

    // A motion photo: its XMP names the video after the image by its length, and has an extension.
    const bytes motion_xmp = jpeg_test::container_xmp_data(jpeg_test::trailing_item::motion_photo, video.size(), extension.guid);
    out.push_back({"motion photo",
                   jpeg_test::concat_bytes({jpeg_test::insert_segments(upright, {turned_exif, segment(app1, motion_xmp),
                                                                                 segment(app1, extension.data)}),
                                            video}),
                   false, 6, video});
    out.back().extended_xmp = true;
    out.back().exact_turn = true;
    out.back().index_xmp = jpeg_test::trailing_item::motion_photo;
    // A gain-map photo: XMP (gain-map version, container directory) and the multi-picture index
    // both point to the gain map behind the image.
    out.push_back({"gain map",
                   jpeg_test::with_second_image(
                       jpeg_test::insert_segments(upright, {turned_exif, segment(app1, jpeg_test::container_xmp_data(
                                                                             jpeg_test::trailing_item::gain_map, gain_map.size()))}),
                       gain_map),
                   false, 6, gain_map, false, true});
    out.back().exact_turn = true;
    out.back().picture_behind = true;
    out.back().index_xmp = jpeg_test::trailing_item::gain_map;
    // The same with the ISO 21496-1 gain-map segment instead of the XMP.
    out.push_back({"ISO gain map",
                   jpeg_test::with_second_image(
                       jpeg_test::insert_segments(upright, {turned_exif, segment(app2, jpeg_test::iso_gain_map_data())}), gain_map),
                   false, 6, gain_map, false, true});
    out.back().exact_turn = true;
    out.back().picture_behind = true;
    out.back().iso_gain_map = true;
    // Two Exif segments: the file's own (turned, the one viewers read) and another camera's with
    // GPS. Saved at quality 75, below every target here, so every road is the lossless one.
    jpeg_test::camera_exif other = camera;
    other.make = "OTHER CAMERA";
    other.gps = true;
    other.maker_note.clear();
    jpeg_test::camera_exif own = camera;
    own.orientation = 6;
    own.gps = false;
    own.maker_note.clear();
    out.push_back({"two Exif segments",
                   jpeg_test::insert_segments(jpeg_test::run_cjpeg(jpeg_test::make_ppm(61, 45, picture::colour), {"-quality", "75"}),
                                              {segment(app1, jpeg_test::camera_exif_data(own)),
                                               segment(app1, jpeg_test::camera_exif_data(other))}),
                   false, 6});
    out.back().below_target = true;
    out.back().gps_in_second_exif = true;
    return out;
}

// Every road keeps what its strip level promises: under -strip no tag stays with success where the
// road's result is not smaller (a progressive source, a turned photo); what follows the image, a
// camera's preview and a multi-picture file's second image included, stays at the levels that keep
// it; an Exif segment behind an XMP one is found, and the picture shown upright; at -nostrip the
// lossy road keeps the Exif segment in its place, not behind the others; a CMYK file under -strip
// is stripped, not refused (exit 2) and left with all the tags that the default level strips; where
// a motion photo's video or a gain map stays behind the image at the default level, so do the XMP
// and the gain-map segment that say where it is; under -rotate a gain map turns with the picture,
// never left across it; and the lossless road keeps no second Exif segment, nor another camera's
// GPS with it.
TEST_F(jpeg_metadata_roads, every_road_keeps_what_its_strip_level_promises) {
    const std::vector<fixture> cases = fixtures();
    const std::string sources = folder / "sources";
    std::filesystem::create_directory(sources);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_GT(cases[i].data.size(), 100u) << cases[i].name;
        write_file(sources + "/" + std::to_string(i) + ".jpg", cases[i].data);
    }
    const std::map<std::string, jpeg_test::decoded_image> expected = shown_pictures(sources);
    ASSERT_EQ(expected.size(), cases.size());

    for (const mode& m : modes) {
        const std::string run = folder / m.name;
        std::filesystem::create_directory(run);
        std::vector<std::string> args = m.switches;
        args.push_back("--");
        std::vector<std::string> files;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            files.push_back(run + "/" + std::to_string(i) + ".jpg");
            write_file(files.back(), cases[i].data);
            args.push_back(files.back());
        }
        test_support::process_result r = test_support::run_process(CORE_PROGRAM, args);
        EXPECT_EQ(r.exit_code, 0) << m.name;
        EXPECT_EQ(r.output, "") << m.name;
        const std::vector<std::vector<std::string>> tags = jpeg_test::exiftool_tags(files, read_tags);
        ASSERT_EQ(tags.size(), cases.size()) << m.name;
        const std::map<std::string, jpeg_test::decoded_image> shown = shown_pictures(run);

        for (std::size_t i = 0; i < cases.size(); ++i) {
            const fixture& f = cases[i];
            const std::string where = std::string(m.name) + ", " + f.name;
            const bytes after = read_file(files[i]);
            ASSERT_EQ(tags[i].size(), read_tags.size()) << where;
            const bool stripped = m.strip_level == strip_all;
            // A file stays as it is only where nothing smaller was found, never under -strip.
            const bool unchanged = std::find(f.unchanged_in.begin(), f.unchanged_in.end(), m.name) != f.unchanged_in.end() ||
                                   (f.points_into_trailer && m.strip_level == strip_none);
            EXPECT_EQ(after == f.data, unchanged) << where << ": unchanged";
            if (unchanged) continue;
            EXPECT_LT(after.size(), f.data.size()) << where;

            // The pixels are turned where asked (-strip asks too) and the road can do it: the
            // lossy road always, the lossless one where the turn is exact. A picture kept behind
            // this one, laid over its pixels as stored, keeps both as they are.
            const bool lossless_road = m.lossless || f.below_target;
            const bool turned = f.orientation != 1 && (m.rotate || stripped) && !(f.picture_behind && !stripped) &&
                                (!lossless_road || f.exact_turn);
            if (f.orientation != 1) {
                EXPECT_EQ(tags[i][orientation], turned ? "-" : std::to_string(f.orientation)) << where << ": orientation";
            }

            // The camera's data: all of it at -nostrip; at the default level with the Exif
            // segment that a picture not turned keeps; never under -strip. Of two Exif
            // segments only the file's own goes over below -nostrip.
            const bool exif_kept =
                m.strip_level == strip_none || (m.strip_level == strip_default && f.orientation != 1 && !turned);
            EXPECT_EQ(tags[i][gps] != "-",
                      (f.camera_data && exif_kept) || (f.gps_in_second_exif && m.strip_level == strip_none))
                << where << ": GPS";
            EXPECT_EQ(tags[i][maker_note] != "-", f.camera_data && exif_kept) << where << ": maker note";
            if (m.strip_level != strip_none) {
                EXPECT_LE(exif_segment_count(after), 1u) << where << ": Exif segments";
            }

            // What follows the image: the user's wherever metadata are kept, never padding.
            EXPECT_EQ(jpeg_test::after_image(after), stripped ? bytes {} : f.trailer) << where << ": after the image";
            if (f.second_image) {
                EXPECT_EQ(pointed_bytes(after, tags[i][mp_start], tags[i][mp_length]),
                          stripped ? std::nullopt : std::optional<bytes>(f.trailer))
                    << where << ": second image";
            }
            // What says what the data after the image is goes wherever that data goes, and still
            // finds it: the container's last item is the file's last bytes.
            const bool motion = f.index_xmp == jpeg_test::trailing_item::motion_photo;
            const bool gain_map_xmp = f.index_xmp == jpeg_test::trailing_item::gain_map;
            EXPECT_EQ(tags[i][motion_photo], motion && !stripped ? "1" : "-") << where << ": motion photo XMP";
            EXPECT_EQ(tags[i][gain_map_version], gain_map_xmp && !stripped ? "1.0" : "-") << where << ": gain-map XMP";
            EXPECT_EQ(tags[i][extension], f.extended_xmp && !stripped ? "1.5" : "-") << where << ": extended XMP";
            if (f.index_xmp && !stripped) {
                EXPECT_EQ(last_bytes(after, tags[i][item_length]), std::optional<bytes>(f.trailer)) << where << ": item";
            }
            EXPECT_EQ(gain_map_segments(after).size(), f.iso_gain_map && !stripped ? 1u : 0u) << where << ": ISO gain map";
            // The gain map lies along the picture's pixels as stored: both turned or neither.
            if (f.picture_behind && !stripped) {
                EXPECT_EQ(landscape(after), landscape(f.trailer)) << where << ": gain map across the picture";
            }
            // A preview's place in the maker note cannot follow a smaller image: at -nostrip the
            // file stays as it was (above), elsewhere the maker note went.
            if (f.points_into_trailer) {
                EXPECT_EQ(tags[i][preview_start], "-") << where << ": no dangling preview pointer";
            }

            // -nostrip keeps every segment, in the source's order, as it was (the lossy road
            // carries an extended XMP inside its main packet, read back above).
            if (m.strip_level == strip_none && !(f.extended_xmp && !lossless_road)) {
                EXPECT_EQ(metadata_segments(after), metadata_segments(f.data)) << where << ": segments";
            }
            // Every level keeps the segment without which the colours would be misread.
            if (f.adobe_decides_colours) {
                EXPECT_EQ(jpeg_test::first_segment(after, app14), jpeg_test::first_segment(f.data, app14)) << where;
            }
            // -strip leaves the lossy encoder's JFIF header, the Adobe segment where it decides
            // the colours, and the orientation alone where the pixels were not turned.
            if (stripped) {
                for (const auto& [code, data] : metadata_segments(after)) {
                    if (code == app14 && f.adobe_decides_colours) continue;
                    if (code == app0) {
                        EXPECT_EQ(std::string(data.begin(), data.begin() + 4), "JFIF") << where;
                    } else {
                        ASSERT_EQ(code, app1) << where;
                        const orientation_exif alone = orientation_exif_segment(static_cast<std::uint8_t>(f.orientation));
                        EXPECT_EQ(data, bytes(alone.begin(), alone.end())) << where;
                    }
                }
            }
            if (f.lossless_strip_keeps_progressive && m.lossless && stripped) {
                EXPECT_TRUE(jpeg_test::is_progressive(after)) << where << ": the source's own coding";
            }

            // The picture as a viewer shows it: upright, whole, and exact on the lossless road.
            const std::string key = std::to_string(i);
            auto it = shown.find(key);
            ASSERT_NE(it, shown.end()) << where;
            const jpeg_test::decoded_image& before = expected.at(key);
            EXPECT_EQ(it->second.width, before.width) << where;
            EXPECT_EQ(it->second.height, before.height) << where;
            EXPECT_LT(mean_error(it->second.pixels, before.pixels), m.lossless ? 1.5 : 12.0) << where;
        }
    }
}

// The data of an Adobe segment with colour transform `transform` (0: the components as they
// are, 1: YCbCr).
bytes adobe_data(std::uint8_t transform) { return {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, transform}; }

// Every road leaves the components read in the coding the source was read in, whatever the
// segments it drops: decoders go by the JFIF header first, then the Adobe segment's colour
// transform, then the component numbers, so a JFIF header dropped from YCbCr data behind which
// an Adobe segment says "no transform", or whose components are numbered R, G, B, would have the
// same samples shown as RGB, in other colours. Debian's djpeg shows the pixels: the same ones
// where the road is exact (the low-quality sources go the lossless road in every mode here, the
// default's included); on the lossy road, which writes YCbCr data of its own, the same as for
// the photo without the Adobe segment. A source whose segments contradict each other is shown
// as decoders read it, and stays so.
TEST(jpeg_colour_coding_roads, colours_read_as_the_source_was_on_every_road) {
    REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
    REQUIRE_TOOL("djpeg", "libjpeg-turbo-progs");
    const bytes ppm = jpeg_test::make_ppm(64, 48, picture::colour);
    const bytes ycbcr = jpeg_test::run_cjpeg(ppm, {"-quality", "50"});  // JFIF header first
    const bytes fine = jpeg_test::run_cjpeg(ppm, {"-quality", "95"});
    const bytes rgb = jpeg_test::run_cjpeg(ppm, {"-rgb", "-quality", "50"});  // Adobe, transform 0
    const bytes jfif = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    const std::vector<std::uint8_t> rgb_ids = {'R', 'G', 'B'};
    ASSERT_FALSE(ycbcr.empty());
    ASSERT_FALSE(fine.empty());
    ASSERT_FALSE(rgb.empty());

    struct source {
        const char* name;
        bytes data;
    };
    const source sources[] = {
        {"JFIF and Adobe transform 0 on YCbCr data", jpeg_test::insert_segments(ycbcr, {segment(app14, adobe_data(0))})},
        {"JFIF on YCbCr data numbered R, G, B", jpeg_test::with_component_ids(ycbcr, rgb_ids)},
        {"Adobe transform 1 on YCbCr data numbered R, G, B, no JFIF",
         jpeg_test::with_component_ids(jpeg_test::insert_segments(jpeg_test::strip_segments(ycbcr), {segment(app14, adobe_data(1))}),
                                       rgb_ids)},
        // Read as YCbCr by every decoder, though written as RGB.
        {"JFIF in front of RGB data with Adobe transform 0",
         jpeg_test::concat_bytes({bytes(rgb.begin(), rgb.begin() + 2), segment(app0, jfif), bytes(rgb.begin() + 2, rgb.end())})},
        {"Adobe transform 0 on RGB data numbered 1, 2, 3", jpeg_test::with_component_ids(rgb, {1, 2, 3})},
    };
    const std::vector<std::vector<std::string>> exact_modes = {
        {"-l"}, {"-l", "-jpg-s4"}, {}, {"-jpg-s4"}, {"-strip"}, {"-l", "-strip"}, {"-png-s4", "-jpg-s4"},
    };
    struct road_case {
        std::string name;
        bytes source;
        std::vector<std::string> switches;
        bytes shown_as;  // the file whose result, on the same road, shows the expected pixels
    };
    std::vector<road_case> cases;
    for (const source& s : sources) {
        for (const std::vector<std::string>& switches : exact_modes) cases.push_back({s.name, s.data, switches, s.data});
    }
    for (const std::vector<std::string>& switches : {std::vector<std::string> {"-q=80"}, {"-q=80", "-jpg-s2"}, {"-q=80", "-strip"}}) {
        cases.push_back({"JFIF and Adobe transform 0 on a fine YCbCr photo",
                         jpeg_test::insert_segments(fine, {segment(app14, adobe_data(0))}), switches, fine});
    }

    test_support::temp_folder folder;
    const std::string path = folder / "photo.jpg";
    // The file at `path` after the engine ran over `file` with `switches`.
    auto optimised = [&](const bytes& file, const std::vector<std::string>& switches, const std::string& where) {
        write_file(path, file);
        std::vector<std::string> args = switches;
        args.insert(args.end(), {"--", path});
        EXPECT_EQ(test_support::run_process(CORE_PROGRAM, args).exit_code, 0) << where;
        return read_file(path);
    };
    for (const road_case& c : cases) {
        std::string where = c.name + ",";
        for (const std::string& s : c.switches) where += " " + s;
        const bytes after = optimised(c.source, c.switches, where);
        EXPECT_LT(after.size(), c.source.size()) << where;
        const bool exact = c.shown_as == c.source;
        const std::optional<jpeg_test::decoded_image> expected =
            jpeg_test::decoded_by_djpeg(exact ? c.source : optimised(c.shown_as, c.switches, where));
        const std::optional<jpeg_test::decoded_image> shown = jpeg_test::decoded_by_djpeg(after);
        ASSERT_TRUE(expected && shown) << where;
        EXPECT_TRUE(shown->pixels == expected->pixels) << where << ": mean error " << mean_error(shown->pixels, expected->pixels);
    }
}

// The size of each frame Pillow reads from `path`, in order ("640x480 640x480"), or "unreadable".
std::string frames_as_pillow_reads(const std::string& path) {
    const char* script = R"(
import sys
from PIL import Image
try:
    image = Image.open(sys.argv[1])
    sizes = []
    for frame in range(getattr(image, 'n_frames', 1)):
        image.seek(frame)
        image.load()
        sizes.append('%dx%d' % image.size)
    print(' '.join(sizes))
except Exception:
    print('unreadable')
)";
    std::string out = test_support::run_process("/usr/bin/python3", {"-c", script, path}).output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The frames of one scene (a stereo pair, a panorama, a multi-angle series) keep one size: a resize
// that would shrink the first alone leaves the file as it is and fails, and Pillow still reads
// every frame. A target that needs no shrinking takes the usual road with both frames, and -strip
// drops the other frames with the index. Another kind of image behind the first (a large thumbnail,
// a gain map) goes over unchanged behind the resized one. One eye of a stereo pair shrunk to
// 256 x 192 beside the other's 640 x 480, with exit 0, would leave a second frame that Pillow fails
// to read.
TEST_F(jpeg_metadata_roads, resize_keeps_the_frames_of_one_scene_alike) {
    if (!jpeg_test::pillow_available()) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    using jpeg_test::mp_type;
    const bytes left = photo(640, 480);
    const bytes right = jpeg_test::run_cjpeg(jpeg_test::make_ppm(640, 480, picture::colour), {"-quality", "90"});
    const struct {
        const char* name;
        mp_type type;
        std::vector<std::string> switches;
        int exit_code;
        std::string frames;  // of one scene, as Pillow reads them after the run; empty for other images
        bool second_kept;    // the second image still follows the first, where the index says
    } cases[] = {
        {"stereo pair", mp_type::disparity, {"-resize=256"}, 2, "640x480 640x480", true},
        {"panorama", mp_type::panorama, {"-resize=256"}, 2, "640x480 640x480", true},
        {"multi-angle", mp_type::multi_angle, {"-resize=256"}, 2, "640x480 640x480", true},
        {"stereo pair, target at the longer side", mp_type::disparity, {"-resize=640"}, 0, "640x480 640x480", true},
        {"stereo pair, strip", mp_type::disparity, {"-resize=256", "-strip"}, 0, "256x192", false},
        {"large thumbnail", mp_type::large_thumbnail, {"-resize=256"}, 0, "", true},
        {"gain map", mp_type::undefined, {"-resize=256"}, 0, "", true},
    };
    for (const auto& c : cases) {
        const bytes source = jpeg_test::with_second_image(left, right, c.type);
        const std::string path = folder / "pair.jpg";
        write_file(path, source);
        std::vector<std::string> args = c.switches;
        args.insert(args.end(), {"--", path});
        const test_support::process_result r = test_support::run_process(CORE_PROGRAM, args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
        EXPECT_EQ(r.output, "") << c.name;
        const bytes after = read_file(path);
        if (c.exit_code != 0) {
            EXPECT_TRUE(after == source) << c.name << ": unchanged";
        } else {
            EXPECT_LT(after.size(), source.size()) << c.name;
        }
        if (!c.frames.empty()) {
            EXPECT_EQ(frames_as_pillow_reads(path), c.frames) << c.name;
        } else {
            // Another kind of image keeps its own size behind the resized first one.
            const std::optional<jpeg_test::frame_header> first = jpeg_test::read_frame_header(after);
            ASSERT_TRUE(first) << c.name;
            EXPECT_EQ(first->width, 256u) << c.name;
            EXPECT_EQ(first->height, 192u) << c.name;
        }
        EXPECT_EQ(jpeg_test::after_image(after), c.second_kept ? right : bytes {}) << c.name;
        const std::vector<std::vector<std::string>> tags =
            jpeg_test::exiftool_tags({path}, {"-MPImage2:MPImageStart", "-MPImage2:MPImageLength"});
        ASSERT_EQ(tags.size(), 1u) << c.name;
        ASSERT_EQ(tags[0].size(), 2u) << c.name;
        EXPECT_EQ(pointed_bytes(after, tags[0][0], tags[0][1]), c.second_kept ? std::optional<bytes>(right) : std::nullopt)
            << c.name;
    }
}

}  // namespace
