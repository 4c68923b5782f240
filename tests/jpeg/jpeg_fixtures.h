// Fixture makers and independent readers for the JPEG tests: pictures built in code, JPEG files
// made by Debian's cjpeg and jpegtran, marker segments, Exif structures and data after the image
// spliced in by hand, colour profiles made by Little CMS, pixels decoded by the JPEG library,
// pictures shown upright by ImageMagick and Pillow, and metadata read back by exiftool.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/records/default_flags.h"
#include "core/records/image_context.h"
#include "tests/support/file_bytes.h"
#include "tests/support/icc_profiles.h"
#include "tests/support/temp_folder.h"

namespace jpeg_test {

using test_support::bytes;

// The full path of an installed program, or nothing.
[[nodiscard]] std::optional<std::string> find_tool(const std::string& name);

// Skips the current test when a tool is missing.
#define REQUIRE_TOOL(name, package)                                                            \
    do {                                                                                       \
        if (!::jpeg_test::find_tool(name)) GTEST_SKIP() << name " (" package ") is not installed"; \
    } while (0)

enum class picture { colour, grey };

// A binary PPM of a smooth gradient with a little noise, so that the JPEG has real AC data.
[[nodiscard]] bytes make_ppm(unsigned width, unsigned height, picture kind);

// The program at `program` (cjpeg, jpegtran or djpeg of either build) over `input` with `args`
// and "-outfile"; empty when it fails.
[[nodiscard]] bytes run_program(const std::string& program, const bytes& input, std::vector<std::string> args);
// cjpeg over `ppm` with `args` (e.g. {"-quality", "85"}); empty when cjpeg fails.
[[nodiscard]] bytes run_cjpeg(const bytes& ppm, const std::vector<std::string>& args);
// jpegtran over `jpeg` with `args`; empty when it fails (e.g. -perfect refused).
[[nodiscard]] bytes run_jpegtran(const bytes& jpeg, const std::vector<std::string>& args);

// A four-component (CMYK) JPEG made by the JPEG library itself, its components coded as they
// are or, as most CMYK photos are, as YCCK, which only its Adobe segment declares (decoders take
// four components without one for plain CMYK).
enum class cmyk_coding { plain, ycck };
[[nodiscard]] bytes make_cmyk_jpeg(unsigned width, unsigned height, cmyk_coding coding = cmyk_coding::plain);
// An 8 x 8 grey progressive JPEG written byte by byte: one scan for the DC coefficient and, for
// each AC coefficient on its own, a first scan and `refinements` refinement scans (1..13): a
// sound file of 1 + 63 * (1 + refinements) scans, more than any encoder would write.
[[nodiscard]] bytes make_many_scan_jpeg(int refinements);
// A 256 x 512 flat grey baseline JPEG of `components` components (1 or 3) written byte by
// byte. With `bad_code` its first block starts with a Huffman code that no table holds, as a
// flipped bit in the entropy-coded data leaves it: a decoder reports "bad Huffman code" only
// when it reads the code on its careful path, and otherwise takes a zero for it silently;
// nothing else in the file shows the damage.
[[nodiscard]] bytes make_flat_grey_jpeg(unsigned components, bool bad_code);
// A sequential 192 x 128 colour JPEG (4:2:0) whose three components are coded in a scan each,
// as cjpeg writes it under a scan script of full-spectrum scans: a Huffman table segment for the
// colour components stands between the first scan and the second. Empty when cjpeg fails.
[[nodiscard]] bytes make_non_interleaved_jpeg();
// An 8 x 8 grey baseline JPEG written byte by byte, quantiser 1, whose one block holds the DC
// coefficient `dc` and the first AC coefficient `first_ac` (0: none). The decoder takes any
// value up to 15 bits; an 8-bit encoder codes DC values -1024..1016 and AC magnitudes up to 1023.
[[nodiscard]] bytes make_one_block_jpeg(int dc, int first_ac);

// The parts one after another.
[[nodiscard]] bytes concat_bytes(const std::vector<bytes>& parts);
// A marker segment: 0xFF, `code`, the 16-bit length, the data.
[[nodiscard]] bytes segment(int code, const bytes& data);
// `jpeg` with `segments` (whole segments) inserted after SOI and a JFIF APP0 right behind it.
[[nodiscard]] bytes insert_segments(const bytes& jpeg, const std::vector<bytes>& segments);
// One marker of `jpeg` as a walk over its segments and scans meets it, up to its end of image:
// its code and where it starts (at its 0xFF); where its segment ends, for SOS where its
// entropy-coded data ends (at the next marker).
struct marker_place {
    int code;
    std::size_t start;
    std::size_t end;
};
[[nodiscard]] std::vector<marker_place> walk_markers(const bytes& jpeg);
// `jpeg` cut after its first `scans` scans, with an EOI marker behind.
[[nodiscard]] bytes keep_first_scans(const bytes& jpeg, int scans);
// `jpeg` without any APPn or COM segment.
[[nodiscard]] bytes strip_segments(const bytes& jpeg);
// `jpeg` (sequential or progressive) with its components numbered `ids` in the frame header and
// every scan header, and nothing else changed: the numbers some decoders take the coding from.
[[nodiscard]] bytes with_component_ids(const bytes& jpeg, const std::vector<std::uint8_t>& ids);

// The data of an Exif APP1 whose IFD0 holds an Orientation tag (and an ImageDescription before
// it, so that the tag is not the first entry).
[[nodiscard]] bytes exif_data(std::uint16_t orientation, bool little_endian = true);
// The data of an Exif APP1 as a camera writes it (big-endian TIFF): IFD0 with Make and
// Orientation, an Exif directory, and when asked a GPS directory with a latitude and a maker
// note laid out as a directory of LONG values.
struct camera_exif {
    std::uint16_t orientation = 1;
    std::string make = "KONICA MINOLTA";  // a maker whose notes exiftool reads as a directory
    bool gps = false;
    std::vector<std::pair<std::uint16_t, std::uint32_t>> maker_note;  // (tag, value); empty: none
};
[[nodiscard]] bytes camera_exif_data(const camera_exif& exif);
// Maker-note tags of a camera preview: its start, counted from the Exif TIFF header, and length.
inline constexpr std::uint16_t preview_start_tag = 0x0088;
inline constexpr std::uint16_t preview_length_tag = 0x0089;
// `jpeg` with `exif` behind its JFIF segment and `preview` after its end of image, the maker note
// pointing to the preview as such cameras write it.
[[nodiscard]] bytes with_trailing_preview(const bytes& jpeg, camera_exif exif, const bytes& preview);
// The type of an image in a multi-picture index: what the image is to the first one.
enum class mp_type : std::uint32_t {
    undefined = 0x000000,  // as gain maps and depth maps are listed
    large_thumbnail = 0x010001,
    panorama = 0x020001,
    disparity = 0x020002,  // the other view of a stereo pair
    multi_angle = 0x020003,
};
// `jpeg` with a multi-picture index (APP2 "MPF") behind its JFIF segment that lists it and
// `second`, an image of `type`, which follows its end of image.
[[nodiscard]] bytes with_second_image(const bytes& jpeg, const bytes& second, mp_type type = mp_type::disparity);
// The bytes behind the end of the first image of `jpeg` (found by walking its markers).
[[nodiscard]] bytes after_image(const bytes& jpeg);

// The data of an XMP APP1 carrying `title` as dc:title.
[[nodiscard]] bytes xmp_data(const std::string& title);
// The data of an XMP APP1 as phones write it for the data they put after the image: a container
// directory of the primary image and one item behind it of `length` bytes, with the camera's
// motion-photo properties (a video) or the gain-map version (a gain map).
// With `extension_guid`, the packet names its extended XMP by that GUID.
enum class trailing_item { motion_photo, gain_map };
[[nodiscard]] bytes container_xmp_data(trailing_item item, std::size_t length, const std::string& extension_guid = "");
// The one extended-XMP APP1 segment (its data) that holds all of `packet`, and the GUID (the
// packet's MD5) by which a main packet names it.
struct extended_xmp {
    bytes data;
    std::string guid;
};
[[nodiscard]] extended_xmp extended_xmp_segment(const std::string& packet);
// The data of the ISO 21496-1 gain-map APP2 of a primary image: its URN and version.
[[nodiscard]] bytes iso_gain_map_data();
// The data of an ICC APP2 chunk holding the whole of `profile`.
[[nodiscard]] bytes icc_data(const bytes& profile);
// The code of each APPn/COM segment of `jpeg`, in order.
[[nodiscard]] std::vector<int> segment_codes(const bytes& jpeg);
// The ICC profile of `jpeg`: its chunks' data in file order (the fixtures store them in
// sequence order); empty without one.
[[nodiscard]] bytes embedded_profile(const bytes& jpeg);
// The data of the first segment with `code`, or nothing.
[[nodiscard]] std::optional<bytes> first_segment(const bytes& jpeg, int code);
// What the frame header (SOF0..SOF2) says: size, components and the first component's
// sampling factors (2 x 2 for 4:2:0 chroma, 1 x 1 for 4:4:4 and for grey).
struct frame_header {
    unsigned width = 0;
    unsigned height = 0;
    unsigned components = 0;
    unsigned luma_h = 0;
    unsigned luma_v = 0;
};
[[nodiscard]] std::optional<frame_header> read_frame_header(const bytes& jpeg);
// True when the frame header is SOF2 (progressive).
[[nodiscard]] bool is_progressive(const bytes& jpeg);

struct decoded_image {
    unsigned width = 0;
    unsigned height = 0;
    unsigned components = 0;
    bytes pixels;  // rows packed, `components` samples a pixel
};
// True when the JPEG library reads every scan of `jpeg` without an error or a damage warning,
// taking it in the engine's small slices but without the engine's scan-end check: damage that
// the library reports by itself makes it false.
[[nodiscard]] bool library_reads_without_damage(const bytes& jpeg);
// The JPEG library's decode with its default settings; nothing when it fails.
[[nodiscard]] std::optional<decoded_image> decode(const bytes& jpeg);
// The first sample of every pixel (the grey value of a grey picture).
[[nodiscard]] bytes first_samples(const decoded_image& image);

// Mean absolute difference per sample; 1e9 for pictures of different sizes or none.
[[nodiscard]] double mean_error(const bytes& a, const bytes& b);
// Every JPEG of `folder` as a viewer shows it, by file name without extension: put upright by
// ImageMagick (one mogrify over the folder does what convert -auto-orient does file by file).
[[nodiscard]] std::map<std::string, decoded_image> shown_pictures(const std::string& folder);

// `jpeg` decoded by Debian's djpeg (not the library the engine links): the pixels as stored,
// one sample a pixel for a grey file; nothing when djpeg fails.
[[nodiscard]] std::optional<decoded_image> decoded_by_djpeg(const bytes& jpeg);
// Each of `files` as Pillow shows it: put upright by its Exif orientation (ImageOps.exif_transpose),
// as RGB; nothing for a file Pillow cannot read.
[[nodiscard]] std::vector<std::optional<decoded_image>> shown_by_pillow(const std::vector<std::string>& files);
// True when Debian's Python has Pillow (python3-pil).
[[nodiscard]] bool pillow_available();

// ICC profiles made by Little CMS: the bytes of `profile` (which is closed), its sRGB profile,
// and a wide-gamut one (the primaries of a common wide-gamut working space, gamma 2.2) that
// shows colours far from sRGB.
using test_support::saved_profile;
using test_support::srgb_profile;
[[nodiscard]] bytes wide_gamut_profile();

// A fresh context for a file of `size` bytes under the run options `flags`.
[[nodiscard]] default_flags engine_flags();
[[nodiscard]] image_context context_for(const default_flags& flags, std::size_t size);

// exiftool's reading of `tags` (e.g. "-IFD0:Orientation") of each file, one row per file, "-"
// for a tag that is not there; numbers as numbers (-n).
[[nodiscard]] std::vector<std::vector<std::string>> exiftool_tags(const std::vector<std::string>& files,
                                                                  const std::vector<std::string>& tags);

}  // namespace jpeg_test
