// The metadata of a still PNG in the optimised file, as a viewer reads it: the orientation, from
// an eXIf chunk, a "Raw profile type exif" text or an XMP packet, at every strip level (Pillow,
// ImageMagick and exiftool must each turn the output as they turned the input), and the
// background colour that "-nostrip" keeps whatever the new colour layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/exif/tiff_orientation.h"
#include "core/exif/xmp_orientation.h"
#include "core/png/chunks/png_chunk_walk.h"
#include "core/png/chunks/png_kept_chunks.h"
#include "core/png/chunks/png_orientation.h"
#include "core/png/chunks/png_raw_profile.h"
#include "core/png/png_pipeline.h"
#include "core/records/default_flags.h"
#include "core/records/image_context.h"
#include "tests/core/png_corpus.h"
#include "tests/lodepng/libpng_oracle.h"
#include "tests/lodepng/png_builder.h"
#include "tests/support/file_bytes.h"
#include "tests/support/orientation_readers.h"
#include "tests/support/png_check.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

using png_builder::bytes;
using png_builder::chunk;
using png_corpus::stored_zlib;
using png_corpus::with_damaged_crc;

// ---- fixtures --------------------------------------------------------------------------

// A little-endian Exif TIFF structure with two IFD0 entries, Make ("Acme", stored behind the
// IFD) and Orientation, as cameras and exiftool write them.
bytes exif_with(std::uint8_t orientation) { return png_corpus::exif_structure(orientation); }

// A TIFF structure as older image tools keep it in a "Raw profile type exif" text, with the
// "Exif\0\0" of a JPEG's Exif segment in front of it.
bytes exif_segment_of(const bytes& tiff) {
    bytes segment = {'E', 'x', 'i', 'f', 0, 0};
    png_builder::append(segment, tiff);
    return segment;
}
bytes exif_segment_with(std::uint8_t orientation) { return exif_segment_of(exif_with(orientation)); }

// The Exif of `exif_with` and an entry of `format` as entry `at` of its directory.
bytes exif_with_format(std::uint8_t orientation, std::uint16_t format, std::size_t at) {
    return png_corpus::exif_structure_with_format(orientation, format, at);
}
// A format number past every TIFF, Exif and BigTIFF type, and that of a directory offset.
constexpr std::uint16_t unknown_format = 0x00FF;
constexpr std::uint16_t directory_format = 13;

bytes raw_exif(const std::string& type, const bytes& exif, bool compressed_itxt = false) {
    return png_corpus::raw_profile_text(type, "exif", exif, compressed_itxt);
}

bytes exif_without_orientation() { return png_corpus::exif_structure(std::nullopt); }
bytes xmp_with(std::uint8_t orientation) { return png_corpus::xmp_chunk(png_corpus::xmp_packet(orientation)); }
// An Exif whose Make claims more bytes than the structure holds, the orientation behind it.
bytes exif_with_make_past_its_end(std::uint8_t orientation) {
    bytes tiff = exif_with(orientation);
    tiff[14] = 39;  // Make's count: 39 bytes from offset 38 of 43
    return tiff;
}

// A packet of the author's name alone.
bytes xmp_without_orientation() {
    return png_corpus::xmp_chunk("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                                 "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                                 "rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:creator><rdf:Seq>"
                                 "<rdf:li>Jane Doe</rdf:li></rdf:Seq></dc:creator></rdf:Description></rdf:RDF>"
                                 "</x:xmpmeta>");
}
using png_corpus::raw_exif_text_past_the_cap;
using png_corpus::xmp_chunk;

// An 8-bit file of colour type `type` in stored blocks, `sample(x, y)` giving each pixel's bytes;
// `before_data` chunks follow IHDR, `after_data` the IDAT.
template <typename Sample>
bytes stored_png(unsigned w, unsigned h, std::uint8_t type, Sample sample, const std::vector<bytes>& before_data,
                 const std::vector<bytes>& after_data = {}) {
    bytes raw;
    for (unsigned y = 0; y < h; ++y) {
        raw.push_back(0);
        for (unsigned x = 0; x < w; ++x) {
            const bytes px = sample(x, y);
            raw.insert(raw.end(), px.begin(), px.end());
        }
    }
    std::vector<bytes> chunks = {png_builder::ihdr(w, h, 8, type)};
    chunks.insert(chunks.end(), before_data.begin(), before_data.end());
    chunks.push_back(chunk("IDAT", stored_zlib(raw)));
    chunks.insert(chunks.end(), after_data.begin(), after_data.end());
    chunks.push_back(chunk("IEND", {}));
    return png_builder::png(chunks);
}

// A wide RGB picture with a gradient and some noise: one that viewers must turn.
bytes photo_png(const std::vector<bytes>& before_data, const std::vector<bytes>& after_data = {}) {
    const auto pixel = [](unsigned x, unsigned y) {
        return bytes{static_cast<std::uint8_t>(x * 6), static_cast<std::uint8_t>(y * 10),
                     static_cast<std::uint8_t>((x * y * 7) % 251)};
    };
    return stored_png(40, 24, 2, pixel, before_data, after_data);
}

// A palette picture whose pixels use the first `used` entries; the background is the last
// entry, (10, 200, 30), which no pixel uses, so the optimiser's palette leaves it out.
bytes palette_png_with_unused_background(unsigned used) {
    const bytes colours = {255, 0, 0, 0, 0, 255, 250, 250, 250};
    bytes palette(colours.begin(), colours.begin() + std::ptrdiff_t{used} * 3);
    palette.insert(palette.end(), {10, 200, 30});
    const auto index = [used](unsigned x, unsigned y) { return bytes{static_cast<std::uint8_t>((x / 3 + y) % used)}; };
    return stored_png(32, 16, 3, index, {chunk("PLTE", palette), chunk("bKGD", {static_cast<std::uint8_t>(used)})});
}

// Grey pixels in an RGB file with a green background: the output turns grey.
bytes grey_png_with_coloured_background() {
    const auto grey = [](unsigned x, unsigned y) {
        const auto v = static_cast<std::uint8_t>((x * 37 + y * 91) & 0xFF);
        return bytes{v, v, v};
    };
    return stored_png(32, 16, 2, grey, {chunk("bKGD", {0, 10, 0, 200, 0, 30})});
}

// ---- the viewer's reading --------------------------------------------------------------

// What Pillow reads of a file: the picture after exif_transpose (its size and an MD5 of its
// RGBA bytes), the Exif orientation and the number of IFD0 tags.
struct viewer_reading {
    unsigned width = 0;
    unsigned height = 0;
    std::string pixels_md5;
    int orientation = 0;  // 0: none
    int exif_tags = 0;
};

constexpr const char* system_python = "/usr/bin/python3";
constexpr const char* viewer_script = R"(
import hashlib, sys, warnings
from PIL import Image, ImageOps
warnings.simplefilter("ignore")  # damaged Exif data is read as far as it goes
for path in sys.argv[1:]:
    im = Image.open(path)
    exif = im.getexif()
    shown = ImageOps.exif_transpose(im).convert("RGBA")
    md5 = hashlib.md5(shown.tobytes()).hexdigest()
    print(shown.size[0], shown.size[1], md5, exif.get(274, 0), len(exif))
)";

std::optional<std::vector<viewer_reading>> read_as_viewer(const std::vector<std::string>& paths) {
    std::vector<std::string> args = {"-c", viewer_script};
    args.insert(args.end(), paths.begin(), paths.end());
    const test_support::process_result r = test_support::run_process(system_python, args);
    if (r.exit_code != 0) return std::nullopt;
    std::istringstream lines(r.output);
    std::vector<viewer_reading> readings;
    viewer_reading v;
    while (lines >> v.width >> v.height >> v.pixels_md5 >> v.orientation >> v.exif_tags) {
        readings.push_back(v);
    }
    if (readings.size() != paths.size()) return std::nullopt;
    return readings;
}

bool pillow_available() {
    return test_support::run_process(system_python, {"-c", "import PIL.ImageOps"}).exit_code == 0;
}

// ---- the table -------------------------------------------------------------------------

struct run {
    const char* name;
    std::uint8_t strip;
    bool lossless;
    std::optional<std::uint8_t> quality;
};
constexpr run default_run{"default", strip_default, false, std::nullopt};
constexpr run lossless_run{"lossless", strip_default, true, std::nullopt};
constexpr run strip_run{"strip", strip_all, false, std::nullopt};
constexpr run nostrip_run{"nostrip", strip_none, false, std::nullopt};
constexpr run lossless_nostrip_run{"lossless_nostrip", strip_none, true, std::nullopt};
constexpr run lossless_strip_run{"lossless_strip", strip_all, true, std::nullopt};
constexpr run q80_run{"q80", strip_default, false, std::uint8_t{80}};
constexpr run q70_run{"q70", strip_default, false, std::uint8_t{70}};
constexpr run every_run[] = {default_run,          lossless_run,       strip_run, nostrip_run,
                             lossless_nostrip_run, lossless_strip_run, q80_run,   q70_run};

image_context context_for(const run& r, std::size_t size) {
    default_flags flags{};
    default_flags_init(flags, 4);
    flags.strip_level = r.strip;
    flags.lossless = r.lossless;
    flags.quality_not_given = !r.quality;
    if (r.quality) flags.quality = *r.quality;
    image_context ctx{};
    image_context_init(ctx, flags, static_cast<std::uint32_t>(size));
    return ctx;
}

// What one fixture shows after one run.
struct expectation {
    bool rewritten = true;    // false: the input stays byte for byte (and "-strip" fails it)
    int exif_tags = 0;        // IFD0 tags Pillow finds, the orientation of an XMP packet among them
    int orientation = 0;      // as Pillow finds it (0: none)
    std::optional<std::array<std::uint8_t, 3>> background;  // as libpng reads it
    std::optional<bool> exif_chunk = {};  // an eXIf chunk in the file; unsaid: where tags are found
};

struct metadata_row {
    std::string name;
    bytes input;
    expectation at_nostrip;
    expectation below_nostrip;
};

std::vector<metadata_row> metadata_rows() {
    const bytes exif_6 = chunk("eXIf", exif_with(6));
    const bytes exif_1 = chunk("eXIf", exif_with(1));
    const std::array<std::uint8_t, 3> green = {10, 200, 30};
    return {
        // Below "-nostrip" the orientation stays: without it the picture would come out sideways.
        {"exif_orientation_6", photo_png({exif_6}), {true, 2, 6}, {true, 1, 6}},
        // Browsers read an Exif only in front of the image data, where PNG wants it now.
        {"exif_after_the_image_data", photo_png({}, {exif_6}), {true, 2, 6}, {true, 1, 6}},
        // Orientation 1 turns nothing: only "-nostrip" keeps that Exif.
        {"exif_orientation_1", photo_png({exif_1}), {true, 2, 1}, {true, 0, 0}},
        // Older image tools keep the Exif in a text: "-nostrip" keeps the text as it is, and below
        // it the orientation stays in a text of the same form alone, and in no eXIf, which readers
        // of eXIf chunks alone (browsers) would turn by where they showed the picture as stored.
        {"raw_exif_text_orientation_6", photo_png({raw_exif("tEXt", exif_segment_with(6))}), {true, 2, 6},
         {true, 1, 6, {}, false}},
        {"raw_exif_compressed_text_after_the_image_data", photo_png({}, {raw_exif("zTXt", exif_segment_with(6))}),
         {true, 2, 6}, {true, 1, 6, {}, false}},
        // The bare TIFF structure, in an international text, compressed.
        {"raw_exif_international_text_without_signature", photo_png({raw_exif("iTXt", exif_with(8), true)}),
         {true, 2, 8}, {true, 1, 8, {}, false}},
        {"the_last_of_two_raw_exif_texts",
         photo_png({raw_exif("tEXt", exif_segment_with(6)), raw_exif("zTXt", exif_segment_with(5))}), {true, 2, 5},
         {true, 1, 5, {}, false}},
        // Readers take an eXIf chunk over any such text, wherever each stands.
        {"exif_chunk_over_a_raw_exif_text",
         photo_png({raw_exif("tEXt", exif_segment_with(6))}, {chunk("eXIf", exif_with(3))}), {true, 2, 3},
         {true, 1, 3}},
        {"raw_exif_text_orientation_1", photo_png({raw_exif("tEXt", exif_segment_with(1))}), {true, 2, 1},
         {true, 0, 0}},
        // Pillow and exiftool turn by an XMP packet where no Exif holds an orientation: below
        // "-nostrip" it stays, holding the orientation alone, lest the picture be shown sideways.
        {"xmp_orientation_6", photo_png({xmp_with(6)}), {true, 1, 6, {}, false}, {true, 1, 6, {}, false}},
        // Pillow reads the eXIf's 1, ImageMagick the text's 6: each keeps its own. The eXIf stays,
        // since without it Pillow would turn by the text.
        {"exif_1_beside_a_raw_exif_text_6", photo_png({exif_1, raw_exif("tEXt", exif_segment_with(6))}),
         {true, 2, 1}, {true, 1, 1}},
        // An eXIf without an orientation keeps Pillow from the text: it stays, empty.
        {"exif_without_orientation_beside_a_raw_exif_text_6",
         photo_png({chunk("eXIf", exif_without_orientation()), raw_exif("tEXt", exif_segment_with(6))}), {true, 1, 0},
         {true, 0, 0, {}, true}},
        // Where that eXIf holds no orientation Pillow goes on to the XMP packet, which stays,
        // empty, lest another packet be taken for it.
        {"xmp_without_orientation_beside_it",
         photo_png({chunk("eXIf", exif_without_orientation()), raw_exif("tEXt", exif_segment_with(6)),
                    xmp_without_orientation()}),
         {true, 1, 0}, {true, 0, 0, {}, true}},
        // Behind the image data of such an eXIf, Pillow reads no XMP, and exiftool does.
        {"xmp_behind_the_data_of_an_exif_without_orientation",
         photo_png({chunk("eXIf", exif_without_orientation())}, {xmp_with(6)}), {true, 1, 0},
         {true, 0, 0, {}, true}},
        // Pillow stops reading an Exif at an entry whose data runs past its end, exiftool reads on
        // to the orientation 6 behind it: an Exif of 6 alone would turn it for Pillow too, so the
        // file stays as it is below "-nostrip".
        {"exif_entry_past_its_end", photo_png({chunk("eXIf", exif_with_make_past_its_end(6))}),
         {true, 0, 0, {}, true}, {false}},
        // Pillow and exiftool pass over an entry of a format they do not know and read the rest,
        // as ImageMagick reads no eXIf: one reading, the file optimised on every road as any of
        // its orientation.
        {"exif_1_beside_an_entry_of_format_0", photo_png({chunk("eXIf", exif_with_format(1, 0, 2))}),
         {true, 2, 1}, {true, 0, 0}},
        {"exif_6_beside_an_entry_of_format_0", photo_png({chunk("eXIf", exif_with_format(6, 0, 2))}),
         {true, 2, 6}, {true, 1, 6}},
        {"exif_6_behind_an_entry_of_a_format_no_type_has",
         photo_png({chunk("eXIf", exif_with_format(6, unknown_format, 1))}), {true, 2, 6}, {true, 1, 6}},
        // No reader finds anything in an eXIf of no bytes: below "-nostrip" it goes.
        {"exif_of_no_bytes", photo_png({chunk("eXIf", {})}), {true, 0, 0}, {true, 0, 0}},
        // exiftool reads nothing of a directory that opens with such an entry, Pillow the 6 behind
        // it: an Exif of 6 alone would turn the picture for exiftool too.
        {"exif_opening_with_an_entry_of_format_0", photo_png({chunk("eXIf", exif_with_format(6, 0, 0))}),
         {true, 2, 6}, {false}},
        // ImageMagick stops reading a text's Exif at such an entry, and at one of the format of a
        // directory (IFD), short of the 6 the others read.
        {"raw_exif_text_with_an_entry_of_format_0_before_its_orientation",
         photo_png({raw_exif("tEXt", exif_segment_of(exif_with_format(6, 0, 1)))}), {true, 2, 6}, {false}},
        {"raw_exif_text_with_an_entry_of_the_directory_format_before_its_orientation",
         photo_png({raw_exif("tEXt", exif_segment_of(exif_with_format(6, directory_format, 1)))}), {true, 3, 6},
         {false}},
        // Readers read a text this engine does not: below "-nostrip" the file stays as it is rather
        // than lose its orientation.
        {"raw_exif_text_past_the_cap", photo_png({raw_exif_text_past_the_cap()}), {true, 2, 6}, {false}},
        // At "-nostrip" the background stays though the new palette lacks its colour: the palette
        // has room for it at its index depth (3 colours at 2 bits).
        {"background_outside_a_palette_with_room", palette_png_with_unused_background(3),
         {true, 0, 0, green}, {true, 0, 0}},
        // Two colours at 1 bit leave no room: "-nostrip" keeps the file as it is.
        {"background_outside_a_full_palette", palette_png_with_unused_background(2),
         {false}, {true, 0, 0}},
        // A grey file cannot name a green background.
        {"coloured_background_of_grey_pixels", grey_png_with_coloured_background(),
         {false}, {true, 0, 0}},
    };
}

// Readers that are not installed read nothing, before and after alike.
TEST(core_png_metadata, viewers_read_the_kept_metadata_at_every_strip_level) {
    if (!pillow_available()) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    test_support::temp_folder folder;
    struct done {
        std::string name;
        std::string path;
        bytes input;
        const run* r;
        expectation expected;
    };
    std::vector<done> runs;
    std::vector<std::string> paths;
    for (const metadata_row& row : metadata_rows()) {
        const std::string input_path = folder / (row.name + ".png");
        test_support::write_file(input_path, row.input);
        paths.push_back(input_path);
        for (const run& r : every_run) {
            const std::string name = row.name + "_" + r.name;
            const std::string path = folder / (name + "_out.png");
            test_support::write_file(path, row.input);
            image_context ctx = context_for(r, row.input.size());
            optimize_png(path.c_str(), &ctx);
            const expectation& expected = r.strip == strip_none ? row.at_nostrip : row.below_nostrip;
            // "-strip" promises the metadata gone: a file it leaves as it is fails.
            EXPECT_EQ(ctx.error, !expected.rewritten && r.strip == strip_all ? result_failed : result_ok) << name;
            runs.push_back({name, path, row.input, &r, expected});
            paths.push_back(path);
        }
    }
    const auto readings = read_as_viewer(paths);
    ASSERT_TRUE(readings) << "Pillow could not read the files";
    const std::vector<orientation_readers::shown> orientations = orientation_readers::read_orientations(paths);

    std::size_t at = 0;
    viewer_reading before;
    orientation_readers::shown shown_before;
    for (const done& d : runs) {
        if (at % (std::size(every_run) + 1) == 0) {
            shown_before = orientations[at];
            before = (*readings)[at++];
        }
        // Each reader turns the picture as it did, by whichever record it takes.
        EXPECT_EQ(orientations[at], shown_before) << d.name;
        const viewer_reading& after = (*readings)[at++];
        SCOPED_TRACE(d.name);
        const bytes output = test_support::read_file(d.path);
        if (!d.expected.rewritten) {
            EXPECT_TRUE(output == d.input) << "the input was rewritten";
            continue;
        }
        EXPECT_LT(output.size(), d.input.size());
        EXPECT_TRUE(png_check::valid_png(output));
        // Turned as before, and in lossless mode the very same picture.
        EXPECT_EQ(after.width, before.width);
        EXPECT_EQ(after.height, before.height);
        if (d.r->lossless) {
            EXPECT_EQ(after.pixels_md5, before.pixels_md5);
            EXPECT_TRUE(png_check::same_visible_pixels(d.input, output));
        }
        EXPECT_EQ(after.orientation, d.expected.orientation);
        EXPECT_EQ(after.exif_tags, d.expected.exif_tags);
        EXPECT_EQ(libpng_oracle::read_background(output), d.expected.background);
        const std::vector<std::string> types = png_check::list_chunks(output).types();
        const auto exif = std::find(types.begin(), types.end(), "eXIf");
        const auto data = std::find(types.begin(), types.end(), "IDAT");
        // A kept eXIf stands in front of the image data; below "-nostrip" it is the one Exif.
        if (exif != types.end()) {
            EXPECT_LT(exif, data);
        }
        if (d.r->strip != strip_none) {
            EXPECT_EQ(exif != types.end(), d.expected.exif_chunk.value_or(d.expected.exif_tags != 0));
            EXPECT_LE(std::count(types.begin(), types.end(), "eXIf"), 1);
            const std::string text(output.begin(), output.end());
            for (const std::string& personal : png_corpus::personal_texts) {
                EXPECT_EQ(text.find(personal), std::string::npos) << personal << " stayed";
            }
        }
    }
}

// The carry-over on files built here: the input's chunks against a new file as an encoder
// would write it, so each case shows one rule.
struct carry_row {
    const char* name;
    bytes input;
    bytes output;
    std::uint8_t strip;
    const char* expected;  // chunk types of the merged file; "" when it must not be written
    bytes after_end = {};  // what must follow the merged file's IEND
};

bytes with_trailer(bytes file, const bytes& trailer) {
    file.insert(file.end(), trailer.begin(), trailer.end());
    return file;
}

bytes palette_file(const bytes& palette, std::uint8_t depth, const std::vector<bytes>& between,
                   const std::vector<bytes>& before_palette = {}) {
    std::vector<bytes> chunks = {png_builder::ihdr(4, 1, depth, 3)};
    chunks.insert(chunks.end(), before_palette.begin(), before_palette.end());
    chunks.push_back(chunk("PLTE", palette));
    chunks.insert(chunks.end(), between.begin(), between.end());
    // One row of four pixels of index 0.
    chunks.push_back(chunk("IDAT", stored_zlib(bytes(1 + (4 * depth + 7) / 8, 0))));
    chunks.push_back(chunk("IEND", {}));
    return png_builder::png(chunks);
}

std::string chunk_types(const bytes& file) {
    std::string text;
    for (const std::string& type : png_check::list_chunks(file).types()) text += (text.empty() ? "" : " ") + type;
    return text;
}

TEST(core_png_kept_chunks, follow_the_rules_of_the_new_file) {
    const bytes four = {255, 0, 0, 0, 0, 255, 250, 250, 250, 10, 200, 30};
    const bytes three(four.begin(), four.begin() + 9);
    const bytes hist = chunk("hIST", {0, 5, 0, 6, 0, 7, 0, 8});
    const bytes background = chunk("bKGD", {3});
    const bytes exif = chunk("eXIf", exif_with(6));
    const bytes raw_text = raw_exif("tEXt", exif_segment_with(6));
    const exif_tiff::orientation_structure alone = exif_tiff::orientation_only(6);
    const bytes raw_orientation_alone = raw_exif("zTXt", bytes(alone.begin(), alone.end()));
    bytes damaged_header = exif_segment_with(6);
    damaged_header[6 + 3] = 0xA0;  // "II*\xA0" where "II*\0" belongs
    const bytes damaged_text = with_damaged_crc(palette_file(three, 8, {chunk("tEXt", {'a', 0, 'b'})}), "tEXt");
    const carry_row rows[] = {
        // The added entry gets the frequency the input gave that colour.
        {"histogram_follows_the_added_background_entry", palette_file(four, 8, {hist, background}),
         palette_file(three, 2, {}), strip_none, "IHDR PLTE hIST bKGD IDAT IEND"},
        // A background that names no entry of the input speaks of nothing: dropped, and the file
        // is still written.
        {"malformed_background_is_dropped", palette_file(three, 8, {background}), palette_file(three, 2, {}),
         strip_none, "IHDR PLTE IDAT IEND"},
        // A grey file cannot name a green background that "-nostrip" keeps: nothing is written.
        {"grey_file_for_a_green_background",
         png_builder::png({png_builder::ihdr(4, 1, 8, 2), chunk("bKGD", {0, 10, 0, 200, 0, 30}),
                           chunk("IDAT", stored_zlib(bytes(13, 0))), chunk("IEND", {})}),
         png_builder::png({png_builder::ihdr(4, 1, 8, 0), chunk("IDAT", stored_zlib(bytes(5, 0))), chunk("IEND", {})}),
         strip_none, ""},
        {"one_orientation_for_two_exifs", palette_file(three, 8, {}, {exif, exif}), palette_file(three, 2, {}),
         strip_default, "IHDR PLTE eXIf IDAT IEND"},
        // The orientation of a "Raw profile type exif" text goes in front of the image data as an
        // eXIf and as a text of the orientation alone; "-nostrip" keeps the text as it is, with
        // nothing added; a text of the orientation alone stays as it is.
        {"raw_exif_text_by_default", palette_file(three, 8, {raw_text}), palette_file(three, 2, {}), strip_default,
         "IHDR PLTE tEXt IDAT IEND"},
        {"raw_exif_text_of_the_orientation_alone", palette_file(three, 8, {}, {raw_orientation_alone}),
         palette_file(three, 2, {}), strip_default, "IHDR PLTE zTXt IDAT IEND"},
        {"raw_exif_text_at_nostrip", palette_file(three, 8, {raw_text}), palette_file(three, 2, {}), strip_none,
         "IHDR PLTE tEXt IDAT IEND"},
        {"one_orientation_each_for_an_exif_and_a_raw_exif_text", palette_file(three, 8, {raw_text}, {exif}),
         palette_file(three, 2, {}), strip_default, "IHDR PLTE eXIf tEXt IDAT IEND"},
        {"damaged_raw_exif_text_by_default", with_damaged_crc(palette_file(three, 8, {raw_text}), "tEXt"),
         palette_file(three, 2, {}), strip_default, ""},
        // An eXIf in front of the palette stays there at "-nostrip", in its order among the texts
        // readers may also take an orientation from (exiftool takes the first).
        {"exif_and_text_at_nostrip", palette_file(three, 8, {chunk("tEXt", {'a', 0, 'b'})}, {exif}),
         palette_file(three, 2, {}), strip_none, "IHDR eXIf PLTE tEXt IDAT IEND"},
        // Of records that disagree, each that a reader decides by stays with its orientation
        // alone: an eXIf of 1, or of none, beside the text's 6; the XMP packet's 6.
        {"exif_1_beside_a_raw_exif_text", palette_file(three, 8, {raw_text}, {chunk("eXIf", exif_with(1))}),
         palette_file(three, 2, {}), strip_default, "IHDR PLTE eXIf tEXt IDAT IEND"},
        {"exif_without_orientation_beside_a_raw_exif_text",
         palette_file(three, 8, {raw_text}, {chunk("eXIf", exif_without_orientation())}), palette_file(three, 2, {}),
         strip_default, "IHDR PLTE eXIf tEXt IDAT IEND"},
        {"xmp_orientation", palette_file(three, 8, {xmp_with(6)}), palette_file(three, 2, {}), strip_default,
         "IHDR PLTE iTXt IDAT IEND"},
        // Where no file of one eXIf reads alike (Pillow takes the last, exiftool the first), or a
        // text is longer than is read, nothing is written below "-nostrip".
        {"two_exifs_that_disagree", palette_file(three, 8, {}, {exif, chunk("eXIf", exif_with(3))}),
         palette_file(three, 2, {}), strip_default, ""},
        {"raw_exif_text_past_the_cap", palette_file(three, 8, {raw_exif_text_past_the_cap()}), palette_file(three, 2, {}),
         strip_default, ""},
        // exiftool reads a structure whose header is damaged, the others do not.
        {"raw_exif_text_of_a_damaged_header", palette_file(three, 8, {raw_exif("tEXt", damaged_header)}),
         palette_file(three, 2, {}), strip_default, ""},
        {"raw_exif_text_past_the_cap_at_nostrip", palette_file(three, 8, {raw_exif_text_past_the_cap()}),
         palette_file(three, 2, {}), strip_none, "IHDR PLTE tEXt IDAT IEND"},
        // A chunk whose CRC shows it damaged is neither copied nor rebuilt: where the level
        // keeps it, nothing is written; where it goes, the file is.
        {"damaged_text_at_nostrip", damaged_text, palette_file(three, 2, {}), strip_none, ""},
        {"damaged_text_by_default", damaged_text, palette_file(three, 2, {}), strip_default, "IHDR PLTE IDAT IEND"},
        {"damaged_exif_by_default", with_damaged_crc(palette_file(three, 8, {}, {exif}), "eXIf"),
         palette_file(three, 2, {}), strip_default, ""},
        // A colour chunk a road copied whole into its new file is checked all the same.
        {"damaged_colour_chunk_in_the_new_file", palette_file(three, 8, {}),
         with_damaged_crc(palette_file(three, 2, {}, {png_corpus::gama_chunk(100000)}), "gAMA"), strip_default, ""},
        {"trailer_at_nostrip", with_trailer(palette_file(three, 8, {}), {'z', 'i', 'p'}), palette_file(three, 2, {}),
         strip_none, "IHDR PLTE IDAT IEND", {'z', 'i', 'p'}},
        {"trailer_by_default", with_trailer(palette_file(three, 8, {}), {'z', 'i', 'p'}), palette_file(three, 2, {}),
         strip_default, "IHDR PLTE IDAT IEND"},
    };
    for (const carry_row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<unsigned char> merged = carry_metadata_chunks(row.input, row.output, row.strip, false);
        EXPECT_EQ(chunk_types(merged), row.expected);
        if (merged.empty()) continue;
        const auto [image, after_end] = png_corpus::split_at_end(merged);
        EXPECT_EQ(after_end, row.after_end);
        EXPECT_TRUE(png_check::valid_png(image));
        EXPECT_TRUE(png_check::same_visible_pixels(row.output, merged));
        const auto h = png_check::list_chunks(merged).of_type("hIST");
        if (!h.empty()) {
            EXPECT_EQ(h.front().data, (bytes{0, 5, 0, 6, 0, 7, 0, 8}));
            EXPECT_EQ(libpng_oracle::read_background(merged), (std::array<std::uint8_t, 3>{10, 200, 30}));
        }
    }
}

// Orientations read from "Raw profile type exif" texts, each alone in a file, against Pillow's
// reading of the same file where Pillow reads it; a malformed or hostile text holds none. A text
// judged read alike is read so by ImageMagick and exiftool too.
TEST(core_png_raw_exif, holds_the_orientation_readers_take) {
    if (!pillow_available()) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    const std::string keyword = std::string("Raw profile type exif") + '\0';
    const auto with_text = [&](const std::string& text) {
        const std::string data = keyword + text;
        return chunk("tEXt", bytes(data.begin(), data.end()));
    };
    const auto hex = [](const bytes& b) {
        std::string digits;
        for (std::uint8_t v : b) {
            digits += "0123456789abcdef"[v >> 4];
            digits += "0123456789abcdef"[v & 0xF];
        }
        return digits;
    };
    const std::string digits = hex(exif_segment_with(6));
    std::string upper = digits;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return static_cast<char>(std::toupper(c)); });
    // The data of a chunk built here: behind its length and type, in front of its CRC.
    const auto data_of = [](const bytes& c) { return bytes(c.begin() + 8, c.end() - 4); };
    bytes lower_keyword = data_of(raw_exif("tEXt", exif_segment_with(6)));
    lower_keyword[0] = 'r';  // "raw profile type exif"
    bytes bad_method = data_of(raw_exif("zTXt", exif_segment_with(6)));
    bad_method[keyword.size()] = 1;  // the compression method, behind the keyword and its zero
    bytes bomb(keyword.begin(), keyword.end());
    bomb.push_back(0);  // compression method 0 (zlib)
    png_builder::append(bomb, png_builder::zero_bomb_stream(std::size_t{8} << 20));
    const struct {
        const char* name;
        bytes text;
        int orientation;
        bool as_pillow_reads_it;  // false: Pillow reads more than the engine takes in
        bool read_alike = false;  // every reader reads these bytes from it
    } cases[] = {
        {"imagemagick_form", raw_exif("tEXt", exif_segment_with(6)), 6, true, true},
        {"bare_tiff_structure", raw_exif("tEXt", exif_with(7)), 7, true, true},
        {"compressed", raw_exif("zTXt", exif_segment_with(5)), 5, true, true},
        {"international", raw_exif("iTXt", exif_segment_with(8)), 8, true, true},
        {"international_compressed", raw_exif("iTXt", exif_segment_with(2), true), 2, true, true},
        // Pillow judges neither the byte count nor the line length, nor the case of the digits;
        // ImageMagick reads as many bytes as counted, of lower-case digits only.
        {"wrong_count_one_line", with_text("\nexif\n       9\n" + digits + "\n"), 6, true},
        {"upper_case_digits", with_text("\nexif\n      49\n" + upper), 6, true},
        {"spaces_between_bytes", with_text("\nexif\n      49\n" + digits.substr(0, 20) + " \t" + digits.substr(20)), 6,
         true},
        {"no_orientation_tag", raw_exif("tEXt", bytes{'I', 'I', 0x2A, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0, true,
         true},
        {"another_keyword", chunk("tEXt", lower_keyword), 0, true},
        {"odd_number_of_digits", with_text("\nexif\n      49\n" + digits + "0"), 0, true},
        {"space_inside_a_byte", with_text("\nexif\n      49\n" + digits.substr(0, 21) + " " + digits.substr(21)), 0,
         true},
        {"not_a_digit", with_text("\nexif\n      49\n" + digits.substr(0, 20) + "zz" + digits.substr(22)), 0, true},
        {"three_lines_only", with_text("\nexif\n      49"), 0, true},
        {"unknown_compression", chunk("zTXt", bad_method), 0, true},
        // Hostile: a stream that inflates past the cap, and a text longer than it (which Pillow
        // still reads).
        {"inflates_without_end", chunk("zTXt", bomb), 0, true},
        {"longer_than_the_cap", with_text("\nexif\n      49\n" + digits + std::string(std::size_t{1} << 20, '\n')), 0,
         false},
    };
    test_support::temp_folder folder;
    std::vector<std::string> paths;
    for (const auto& c : cases) {
        paths.push_back(folder / (std::string(c.name) + ".png"));
        test_support::write_file(paths.back(), photo_png({c.text}));
    }
    const char* script = R"(
import sys
from PIL import Image
for path in sys.argv[1:]:
    try:
        print(Image.open(path).getexif().get(274, 0))
    except Exception:
        print(0)
)";
    std::vector<std::string> args = {"-c", script};
    args.insert(args.end(), paths.begin(), paths.end());
    const test_support::process_result pillow = test_support::run_process(system_python, args);
    ASSERT_EQ(pillow.exit_code, 0);
    std::istringstream pillow_lines(pillow.output);
    const std::vector<orientation_readers::shown> others = orientation_readers::read_orientations(paths);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        int pillow_orientation = -1;
        pillow_lines >> pillow_orientation;
        if (c.as_pillow_reads_it) {
            EXPECT_EQ(pillow_orientation, c.orientation);
        }
        int orientation = -1;
        walk_png_chunks(png_builder::png({c.text}), [&](const png_chunk& text) {
            EXPECT_EQ(is_raw_exif_text(text), std::string(c.name) != "another_keyword");
            const auto exif = raw_exif_structure(text);
            orientation = exif ? exif_tiff::read_orientation(exif->tiff.data(), exif->tiff.size()) : 0;
            EXPECT_EQ(exif && exif->read_alike, c.read_alike);
            if (exif && exif->read_alike) {
                // ImageMagick turns only by a tEXt or zTXt with "Exif\0\0" in front.
                const int shown = std::max(orientation, 1);
                const bool imagemagick_reads = exif->form.signature && !exif->form.international;
                if (others[i].exiftool) {
                    EXPECT_EQ(*others[i].exiftool, shown);
                }
                if (others[i].imagemagick) {
                    EXPECT_EQ(*others[i].imagemagick, imagemagick_reads ? shown : 1);
                }
            }
            return false;
        });
        EXPECT_EQ(orientation, c.orientation);
    }
}

// The orientation of XMP packets, each in a file of its own, as Pillow and exiftool read those
// files: where the packet is judged readable, Pillow turns by the digit where its pattern finds
// it, exiftool by the property's; a packet they may read otherwise reads as unknown.
TEST(core_png_xmp, reads_the_orientation_as_pillow_and_exiftool_do) {
    if (!orientation_readers::all_readers_available()) {
        GTEST_SKIP() << "Pillow (python3-pil), ImageMagick or exiftool is not installed";
    }
    const std::string rdf = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                            "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>";
    const std::string end = "</rdf:RDF></x:xmpmeta>";
    const std::string tiff = " xmlns:tiff='http://ns.adobe.com/tiff/1.0/'";
    const auto description = [&](const std::string& attributes, const std::string& body = "") {
        return "<rdf:Description rdf:about=''" + tiff + attributes + (body.empty() ? "/>" : ">" + body + "</rdf:Description>");
    };
    const struct {
        const char* name;
        std::string packet;
        std::optional<xmp::orientation_reading> expected;  // nothing: unknown
    } cases[] = {
        {"as_exiftool_writes_it", png_corpus::xmp_packet(6), xmp::orientation_reading{6, true}},
        {"double_quoted_attribute", rdf + description(" tiff:Orientation=\"8\"") + end, xmp::orientation_reading{8, true}},
        // Pillow's pattern passes over single quotes.
        {"single_quoted_attribute", rdf + description(" tiff:Orientation='6'") + end, xmp::orientation_reading{6, false}},
        {"no_orientation", rdf + description(" tiff:Make='Acme'") + end, xmp::orientation_reading{}},
        {"two_descriptions_that_agree",
         rdf + description(" tiff:Orientation=\"3\"") + description("", "<tiff:Orientation>3</tiff:Orientation>") + end,
         xmp::orientation_reading{3, true}},
        {"outside_1_to_8", rdf + description(" tiff:Orientation=\"9\"") + end, xmp::orientation_reading{9, true}},
        {"written_here", xmp::orientation_only_packet(5, true), xmp::orientation_reading{5, true}},
        {"written_here_for_exiftool_alone", xmp::orientation_only_packet(7, false), xmp::orientation_reading{7, false}},
        {"written_here_without_orientation", xmp::orientation_only_packet(std::nullopt, false),
         xmp::orientation_reading{}},
        // What readers may take otherwise.
        {"two_descriptions_that_disagree",
         rdf + description(" tiff:Orientation=\"3\"") + description(" tiff:Orientation=\"6\"") + end, std::nullopt},
        {"another_digit_in_a_comment", rdf + "<!-- tiff:Orientation=\"3\" -->" + description(" tiff:Orientation='6'") + end,
         std::nullopt},
        {"another_prefix", rdf + "<rdf:Description rdf:about='' xmlns:t='http://ns.adobe.com/tiff/1.0/' t:Orientation='6'/>" + end,
         std::nullopt},
        {"blanks_around_the_digit", rdf + description("", "<tiff:Orientation> 6 </tiff:Orientation>") + end, std::nullopt},
        {"two_digits", rdf + description(" tiff:Orientation=\"62\"") + end, std::nullopt},
        {"an_entity", rdf + description(" tiff:Orientation=\"&#54;\"") + end, std::nullopt},
        {"not_on_a_description", "<x:xmpmeta xmlns:x='adobe:ns:meta/' tiff:Orientation=\"6\" <<<", std::nullopt},
        {"left_open", rdf + description("", "<tiff:Orientation>6</tiff:Orientation>"), std::nullopt},
        // exiftool reads no packet with a control character, nor RDF under another namespace or
        // inside another wrapper.
        {"a_control_character", rdf + description(" tiff:Orientation=\"6\" tiff:Make='A\x01'") + end, std::nullopt},
        // exiftool ends a tag at a `>` in a quoted value, and reads on through a name with a quote.
        {"a_tag_end_in_a_value", rdf + description(" xmlns:dc='http://purl.org/dc/el/>ements/1.1/' tiff:Orientation='6'") + end,
         std::nullopt},
        {"a_quote_in_a_name", rdf + description(" tiff:Orientatio\"n=\"6\"") + end, std::nullopt},
        {"inside_another_wrapper",
         "<x:xmpmeta xmlns:x='urn:other'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>" +
             description(" tiff:Orientation=\"6\"") + end,
         std::nullopt},
        {"rdf_bound_elsewhere",
         "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://example.com/'>" +
             description(" tiff:Orientation=\"6\"") + end,
         std::nullopt},
        {"a_document_type", "<!DOCTYPE x [<!ENTITY o '6'>]>" + rdf + description("", "<tiff:Orientation>&o;</tiff:Orientation>") + end,
         std::nullopt},
    };
    test_support::temp_folder folder;
    std::vector<std::string> paths;
    for (const auto& c : cases) {
        paths.push_back(folder / (std::string(c.name) + ".png"));
        test_support::write_file(paths.back(), photo_png({xmp_chunk(c.packet)}));
    }
    const std::vector<orientation_readers::shown> readers = orientation_readers::read_orientations(paths);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::optional<xmp::orientation_reading> reading = xmp::read_orientation(c.packet);
        ASSERT_EQ(reading.has_value(), c.expected.has_value());
        if (!reading) continue;
        EXPECT_EQ(reading->value, c.expected->value);
        EXPECT_EQ(reading->found_by_pattern, c.expected->found_by_pattern);
        const auto shown = [](std::optional<std::uint8_t> v) { return v && *v >= 2 && *v <= 8 ? int{*v} : 1; };
        EXPECT_EQ(readers[i].pillow, reading->found_by_pattern ? shown(reading->value) : 1);
        EXPECT_EQ(readers[i].exiftool, shown(reading->value));
        EXPECT_EQ(readers[i].imagemagick, 1);  // ImageMagick turns by no XMP
    }
}

}  // namespace
