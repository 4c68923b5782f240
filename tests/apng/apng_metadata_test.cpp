// An animation's metadata through both routes of the built engine ("-l", the lossless route,
// and the frame path of the automatic mode and of "-q=70"): text, time, Exif, physical size,
// background and private chunks stay as a still keeps them at each strip level, before the
// first frame or after the last as they stood, every reader (Pillow, ImageMagick, exiftool)
// turns the picture as it did, and every frame composes as before (the tests' own composer).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/apng/apng_lossless_fixtures.h"
#include "tests/apng/apng_test_support.h"
#include "tests/core/png_corpus.h"
#include "tests/lodepng/libpng_oracle.h"
#include "tests/support/png_check.h"
#include "tests/support/file_bytes.h"
#include "tests/support/orientation_readers.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

using apng_test::animation_recipe;
using apng_test::bytes;
using apng_lossless::frame;
using apng_lossless::with_chunks_before;
using apng_test::png_chunk;

// ---- fixtures --------------------------------------------------------------------------

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }
bytes joined(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A little-endian Exif TIFF structure with Make ("Acme") and Orientation 6.
bytes exif_turned_right() { return png_corpus::exif_structure(6); }

// The same behind "Exif\0\0", in a text as older image tools keep it.
bytes raw_exif_text_turned_right() {
    bytes segment = text(std::string("Exif\0\0", 6));
    png_builder::append(segment, exif_turned_right());
    return png_corpus::raw_profile_text("tEXt", "exif", segment);
}

// Flat colours with transparent holes and a shape that moves over them: lossless in the
// automatic mode too, so both routes keep every frame.
animation_recipe rgba_animation() {
    animation_recipe a;
    a.width = 40;
    a.height = 30;
    a.colour_type = 6;
    std::vector<std::uint16_t> s;
    for (std::uint32_t y = 0; y < 30; ++y) {
        for (std::uint32_t x = 0; x < 40; ++x) {
            s.insert(s.end(), {std::uint16_t(x < 20 ? 200 : 30), 90, std::uint16_t(y < 15 ? 40 : 170),
                               std::uint16_t((x + y) % 7 == 0 ? 0 : 255)});
        }
    }
    a.frames.push_back(frame(0, 0, 40, 30, 0, 0, s));
    for (std::uint32_t k = 1; k < 4; ++k) {
        std::vector<std::uint16_t> shape;
        for (std::uint32_t i = 0; i < 10 * 8; ++i) shape.insert(shape.end(), {250, std::uint16_t(60 * k), 10, 255});
        a.frames.push_back(frame(6 * k, 4 * k, 10, 8, 0, 0, shape));
    }
    return a;
}

// Three colours of a six-entry palette; the background is entry 5, which no pixel uses.
animation_recipe palette_animation() {
    animation_recipe a;
    a.width = 24;
    a.height = 16;
    a.colour_type = 3;
    a.palette = {255, 0, 0, 0, 0, 255, 250, 250, 250, 1, 2, 3, 4, 5, 6, 10, 200, 30};
    for (std::uint32_t k = 0; k < 3; ++k) {
        std::vector<std::uint16_t> s;
        for (std::uint32_t y = 0; y < 16; ++y) {
            for (std::uint32_t x = 0; x < 24; ++x) s.push_back(std::uint16_t((x / 4 + y / 4 + k) % 3));
        }
        a.frames.push_back(frame(0, 0, 24, 16, 0, 0, s));
    }
    return a;
}

// Grey pixels in RGB frames under a green background. A route that writes grey frames cannot
// name the green, and "-nostrip" then leaves the file as it is; one that writes colour or a
// palette with room keeps it.
animation_recipe grey_rgb_animation() {
    animation_recipe a;
    a.width = 24;
    a.height = 16;
    a.colour_type = 2;
    for (std::uint32_t k = 0; k < 3; ++k) {
        std::vector<std::uint16_t> s;
        for (std::uint32_t y = 0; y < 16; ++y) {
            for (std::uint32_t x = 0; x < 24; ++x) {
                const auto v = std::uint16_t((x * 8 + y * 5 + k * 16) % 256);
                s.insert(s.end(), {v, v, v});
            }
        }
        a.frames.push_back(frame(0, 0, 24, 16, 0, 0, s));
    }
    return a;
}

struct fixture {
    std::string name;
    bytes file;
    // "-nostrip" may find the background inexpressible in the new colour layout and leave the
    // file as it is.
    bool may_stay_at_nostrip = false;
    // The metadata types kept below "-nostrip" (in type order); the file stays as it is below
    // "-nostrip" where nothing is given (and "-strip" then fails it).
    std::optional<std::vector<std::string>> kept_below_nostrip = std::vector<std::string>{};
};

std::vector<fixture> fixtures() {
    const std::vector<bytes> before_frames = {
        png_chunk("tEXt", joined({text("Title"), {0}, text("spinner")})),
        png_chunk("zTXt", joined({text("Comment"), {0, 0}, {0x78, 0x9C, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x27}})),
        png_chunk("iTXt", joined({text("Author"), {0, 0, 0}, text("en"), {0}, {0}, text("Zoe")})),
        png_chunk("eXIf", exif_turned_right()),
        png_chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}),
        png_chunk("tIME", {7, 234, 12, 15, 1, 2, 3}),
        png_chunk("prVt", {1, 2, 3, 4}),
    };
    const std::vector<bytes> after_frames = {png_chunk("tEXt", joined({text("Software"), {0}, text("paint")}))};
    const bytes rgba = with_chunks_before(apng_test::write_apng(rgba_animation()), "fcTL", before_frames);
    const bytes palette = with_chunks_before(apng_test::write_apng(palette_animation()), "fcTL",
                                             {png_chunk("bKGD", {5}), png_chunk("tEXt", joined({text("Title"), {0}, text("flag")}))});
    const bytes grey = with_chunks_before(apng_test::write_apng(grey_rgb_animation()), "fcTL",
                                          {png_chunk("bKGD", {0, 10, 0, 200, 0, 30})});
    // The Exif as older image tools keep it: in a text, behind the frames.
    bytes raw_exif = with_chunks_before(apng_test::write_apng(rgba_animation()), "IEND",
                                        {png_corpus::raw_profile_text("zTXt", "exif", exif_turned_right())});
    raw_exif = with_chunks_before(raw_exif, "fcTL", {png_chunk("tEXt", joined({text("Title"), {0}, text("spinner")}))});
    const auto in_front = [](const std::vector<bytes>& chunks) {
        return with_chunks_before(apng_test::write_apng(rgba_animation()), "fcTL", chunks);
    };
    using types = std::vector<std::string>;
    return {{"rgba_with_metadata", with_chunks_before(rgba, "IEND", after_frames), false, types{"eXIf"}},
            {"palette_with_background", with_chunks_before(palette, "IEND", after_frames)},
            {"grey_frames_under_a_green_background", grey, true},
            // Pillow reads nothing behind an animation's first frame, ImageMagick and exiftool
            // read the text there: it stays there, with the orientation alone.
            {"rgba_with_a_raw_exif_text", raw_exif, false, types{"tEXt"}},
            {"rgba_with_an_xmp_orientation", in_front({png_corpus::xmp_chunk(png_corpus::xmp_packet(6))}), false,
             types{"iTXt"}},
            {"rgba_with_exif_1_beside_a_raw_exif_text_6",
             in_front({png_chunk("eXIf", png_corpus::exif_structure(1)), raw_exif_text_turned_right()}), false,
             types{"eXIf", "tEXt"}},
            {"rgba_with_an_exif_without_orientation_beside_a_raw_exif_text_6",
             in_front({png_chunk("eXIf", png_corpus::exif_structure(std::nullopt)), raw_exif_text_turned_right()}),
             false, types{"eXIf", "tEXt"}},
            {"rgba_with_a_raw_exif_text_past_the_cap", in_front({png_corpus::raw_exif_text_past_the_cap()}), false,
             std::nullopt},
            // Every reader passes over an Exif entry of format 0 and reads the orientation beside
            // it: 1 turns nothing and goes, 6 stays alone.
            {"rgba_with_exif_1_beside_an_entry_of_format_0",
             in_front({png_chunk("eXIf", png_corpus::exif_structure_with_format(1, 0, 2))}), false, types{}},
            {"rgba_with_exif_6_beside_an_entry_of_format_0",
             in_front({png_chunk("eXIf", png_corpus::exif_structure_with_format(6, 0, 2))}), false, types{"eXIf"}},
            // An eXIf of no bytes holds nothing any reader finds.
            {"rgba_with_an_exif_of_no_bytes", in_front({png_chunk("eXIf", {})}), false, types{}}};
}

// ---- what the files hold ---------------------------------------------------------------

bool made_by_the_writers(const std::string& type) {
    for (const char* t : {"IHDR", "PLTE", "tRNS", "IDAT", "IEND", "acTL", "fcTL", "fdAT"}) {
        if (type == t) return true;
    }
    return false;
}

// A metadata chunk, and whether it stands before the first frame (else after the last).
struct placed_chunk {
    std::string type;
    bytes data;
    bool before_frames;
    bool operator<(const placed_chunk& o) const {
        return std::tie(type, data, before_frames) < std::tie(o.type, o.data, o.before_frames);
    }
    bool operator==(const placed_chunk& o) const = default;
};

std::ostream& operator<<(std::ostream& out, const placed_chunk& c) {
    return out << c.type << "(" << c.data.size() << " bytes, " << (c.before_frames ? "before" : "after") << " the frames)";
}

std::vector<placed_chunk> metadata_of(const bytes& file) {
    std::vector<placed_chunk> found;
    bool frames_begun = false;
    for (const auto& c : apng_test::read_chunks(file)) {
        if (c.type == "fcTL" || c.type == "IDAT") frames_begun = true;
        if (made_by_the_writers(c.type)) continue;
        // A background's bytes name an entry of the file's own palette; its colour is compared
        // apart.
        found.push_back({c.type, c.type == "bKGD" ? bytes{} : c.data, !frames_begun});
    }
    std::sort(found.begin(), found.end());
    return found;
}

// An Exif chunk, or a text that holds an Exif ("Raw profile type exif") or an XMP packet: what
// viewers turn the picture by.
bool gives_orientation(const placed_chunk& c) {
    const bool text = c.type == "tEXt" || c.type == "zTXt" || c.type == "iTXt";
    const auto keyword_is = [&](const std::string& k) {
        const std::string keyword = k + '\0';
        return c.data.size() > keyword.size() && std::equal(keyword.begin(), keyword.end(), c.data.begin());
    };
    return c.type == "eXIf" || (text && (keyword_is("Raw profile type exif") || keyword_is("XML:com.adobe.xmp")));
}

// ---- the table -------------------------------------------------------------------------

struct route {
    const char* name;
    std::vector<std::string> switches;
};

struct strip_level {
    const char* name;
    const char* switch_text;  // empty: the default level
    bool keeps_all;
};

// Readers that are not installed read nothing, before and after alike.
TEST(apng_metadata, both_routes_keep_what_a_still_keeps_at_each_strip_level) {
    if (!apng_test::pillow_available()) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    const route routes[] = {{"lossless", {"-l"}}, {"automatic", {}}, {"quality_70", {"-q=70"}}};
    const strip_level levels[] = {{"nostrip", "-nostrip", true}, {"default", "", false}, {"strip", "-strip", false}};
    test_support::temp_folder folder;
    struct done {
        std::string name;
        bytes input;
        bytes output;
        bool keeps_all;
        bool may_stay;
        std::optional<std::vector<std::string>> kept;
        std::size_t input_at;  // the input's and the output's readings among the paths read
        std::size_t output_at;
    };
    std::vector<done> runs;
    std::vector<std::string> paths;
    for (const fixture& f : fixtures()) {
        const std::size_t input_at = paths.size();
        paths.push_back(folder / (f.name + "_input.png"));
        test_support::write_file(paths.back(), f.file);
        for (const route& r : routes) {
            for (const strip_level& s : levels) {
                const std::string name = f.name + "_" + r.name + "_" + s.name;
                const std::string path = folder / (name + ".png");
                test_support::write_file(path, f.file);
                std::vector<std::string> args = {"-png-s1"};
                args.insert(args.end(), r.switches.begin(), r.switches.end());
                if (*s.switch_text != '\0') args.emplace_back(s.switch_text);
                args.insert(args.end(), {"--", path});
                const auto result = test_support::run_process(CORE_BINARY, args);
                // "-strip" promises the metadata gone: a file it leaves as it is fails.
                const bool stays = !s.keeps_all && !f.kept_below_nostrip;
                EXPECT_EQ(result.exit_code, stays && std::string(s.switch_text) == "-strip" ? 2 : 0) << name;
                EXPECT_EQ(result.output, "") << name;
                runs.push_back({name, f.file, test_support::read_file(path), s.keeps_all,
                                s.keeps_all && f.may_stay_at_nostrip, f.kept_below_nostrip, input_at, paths.size()});
                paths.push_back(path);
            }
        }
    }
    std::vector<bytes> files;
    for (const done& d : runs) files.insert(files.end(), {d.input, d.output});
    const auto composed = apng_lossless::compose_frames(files);
    const std::vector<orientation_readers::shown> shown = orientation_readers::read_orientations(paths);

    for (std::size_t i = 0; i < runs.size(); ++i) {
        const done& d = runs[i];
        SCOPED_TRACE(d.name);
        // Each reader turns the picture as it did, by whichever record it takes.
        EXPECT_EQ(shown[d.output_at], shown[d.input_at]);
        if (d.may_stay && d.output == d.input) continue;
        if (!d.keeps_all && !d.kept) {
            EXPECT_TRUE(d.output == d.input) << "the input was rewritten";
            continue;
        }
        // Rewritten smaller; at "-nostrip" every one of these chunks stays, on both routes.
        EXPECT_LT(d.output.size(), d.input.size());
        const std::vector<placed_chunk> before = metadata_of(d.input);
        const std::vector<placed_chunk> after = metadata_of(d.output);
        if (d.keeps_all) {
            EXPECT_EQ(after, before);
            EXPECT_EQ(libpng_oracle::read_background(d.output), libpng_oracle::read_background(d.input));
        } else {
            // Below "-nostrip" only records of the orientation stay, each with the orientation
            // alone: nothing of the camera or the author.
            std::vector<std::string> kept;
            for (const placed_chunk& c : after) {
                EXPECT_TRUE(gives_orientation(c)) << c;
                kept.push_back(c.type);
            }
            EXPECT_EQ(kept, *d.kept);
            const std::string text(d.output.begin(), d.output.end());
            for (const std::string& personal : png_corpus::personal_texts) {
                EXPECT_EQ(text.find(personal), std::string::npos) << personal << " stayed";
            }
            EXPECT_FALSE(libpng_oracle::read_background(d.output));
        }
        // Every frame as before.
        const auto& want = composed[2 * i];
        const auto& got = composed[2 * i + 1];
        if (!want || !got || got->frames.size() != want->frames.size()) {
            ADD_FAILURE() << "the frames could not be composed, or their number changed";
            continue;
        }
        for (std::size_t k = 0; k < want->frames.size(); ++k) {
            const auto at = apng_test::first_rgba_difference(got->frames[k].data(), want->frames[k].data(),
                                                             std::size_t{want->width} * want->height);
            EXPECT_FALSE(at) << "frame " << k << " differs at pixel " << at.value_or(0);
        }
    }
}

// The colour chunks of a file in file order, as type and data.
std::vector<placed_chunk> colour_chunks_of(const bytes& file) {
    std::vector<placed_chunk> found;
    bool frames_begun = false;
    for (const auto& c : apng_test::read_chunks(file)) {
        if (c.type == "fcTL" || c.type == "IDAT") frames_begun = true;
        for (const char* type : {"iCCP", "sRGB", "gAMA", "cHRM", "cICP", "mDCV", "cLLI", "sBIT"}) {
            if (c.type == type) found.push_back({c.type, c.data, !frames_begun});
        }
    }
    return found;
}

struct placement_row {
    std::string name;
    bytes input;
    // The colour chunks a decoder reads, in file order: what every route and level keeps.
    std::vector<placed_chunk> read_by_decoders;
};

std::vector<placement_row> placement_rows() {
    const bytes gamma_1 = png_corpus::gama_chunk(100000);
    // gAMA 1.0, in front of the frames.
    const std::vector<placed_chunk> gamma_1_read = {{"gAMA", {0, 1, 0x86, 0xA0}, true}};
    const png_corpus::primaries wide_gamut{0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06};
    const bytes animation = apng_test::write_apng(rgba_animation());
    bytes misplaced = with_chunks_before(animation, "fcTL", {gamma_1, png_corpus::gama_chunk(45455)});
    misplaced = with_chunks_before(misplaced, "fdAT", {png_corpus::chrm_chunk(wide_gamut)});
    misplaced = with_chunks_before(misplaced, "IEND",
                                   {png_corpus::gama_chunk(55556), png_corpus::iccp_chunk(png_corpus::srgb_profile())});
    // Of a length no decoder reads, or a profile with no stream behind its name; a sound gamma
    // behind them is the one read.
    const bytes no_length = with_chunks_before(
        animation, "fcTL",
        {png_chunk("gAMA", {}), png_chunk("cHRM", {}), png_chunk("sRGB", {}), png_chunk("cICP", {}),
         png_chunk("mDCV", {}), png_chunk("cLLI", {}), png_chunk("iCCP", {}), gamma_1});
    const bytes wrong_lengths = with_chunks_before(
        animation, "fcTL",
        {png_chunk("gAMA", {0, 1, 0x86, 0xA0, 0}), png_chunk("cHRM", bytes(31, 1)), png_chunk("sRGB", {0, 0}),
         png_chunk("cICP", {1, 13, 0}), png_chunk("mDCV", bytes(23, 1)), png_chunk("cLLI", bytes(9, 1)),
         png_chunk("iCCP", {'I', 'C', 'C', 0, 0}), gamma_1});
    return {
        // A second gAMA, and chromaticities that stand between the first frame's data and the
        // second's, stay out of the rebuilt animation on both routes: carried into it, they would
        // break the chunk order.
        {"misplaced_and_repeated", misplaced, gamma_1_read},
        // These go on both routes at every level, the sound gamma behind them stays: kept, they
        // would make a file that pngcheck refuses and Pillow cannot open.
        {"colour_chunks_of_no_length", no_length, gamma_1_read},
        {"colour_chunks_of_wrong_lengths", wrong_lengths, gamma_1_read},
    };
}

TEST(apng_metadata, only_the_colour_chunks_decoders_read_stay_in_their_place) {
    if (!apng_test::pillow_available()) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    if (!png_check::pngcheck_available()) GTEST_SKIP() << "pngcheck is not installed";
    // Both routes at every level: "-l" takes the lossless route, the automatic mode the frame path.
    const std::vector<std::vector<std::string>> runs = {{"-l"}, {}, {"-strip"}, {"-nostrip"}, {"-l", "-strip"}};
    const std::vector<placement_row> rows = placement_rows();
    test_support::temp_folder folder;
    // Each input and its output after each run, in pairs: one Python run composes them all.
    std::vector<bytes> files;
    for (const placement_row& row : rows) {
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const std::string path = folder / (row.name + std::to_string(i) + ".png");
            test_support::write_file(path, row.input);
            std::vector<std::string> args = {"-png-s1"};
            args.insert(args.end(), runs[i].begin(), runs[i].end());
            args.insert(args.end(), {"--", path});
            const auto result = test_support::run_process(CORE_BINARY, args);
            EXPECT_EQ(result.exit_code, 0) << row.name << " " << i;
            files.insert(files.end(), {row.input, test_support::read_file(path)});
        }
    }
    const auto composed = apng_lossless::compose_frames(files);
    const auto opened = apng_test::pillow_compose_many(files);
    std::size_t at = 0;
    for (const placement_row& row : rows) {
        const std::optional<bytes> shown_before = png_corpus::shown_by_libpng(row.input);
        ASSERT_TRUE(shown_before) << row.name;
        for (const std::vector<std::string>& run : runs) {
            std::string run_name = row.name;
            for (const std::string& s : run) run_name += " " + s;
            SCOPED_TRACE(run_name);
            const auto& want = composed[at];
            const auto& got = composed[at + 1];
            const bool pillow_opens = opened[at + 1].has_value();
            const bytes& output = files[at + 1];
            at += 2;
            EXPECT_LT(output.size(), row.input.size());
            EXPECT_TRUE(png_check::chunk_order_valid(output));
            EXPECT_TRUE(pillow_opens) << "Pillow cannot open it";
            EXPECT_EQ(colour_chunks_of(output), row.read_by_decoders);
            const std::optional<bytes> shown_after = png_corpus::shown_by_libpng(output);
            ASSERT_TRUE(shown_after && shown_after->size() == shown_before->size());
            const auto shown_apart = apng_test::first_rgba_difference(shown_after->data(), shown_before->data(),
                                                                      shown_before->size() / 4);
            EXPECT_FALSE(shown_apart) << "the default image shows otherwise at pixel " << shown_apart.value_or(0);
            ASSERT_TRUE(want && got && got->frames.size() == want->frames.size());
            for (std::size_t k = 0; k < want->frames.size(); ++k) {
                const auto differs = apng_test::first_rgba_difference(got->frames[k].data(), want->frames[k].data(),
                                                                      std::size_t{want->width} * want->height);
                EXPECT_FALSE(differs) << "frame " << k << " differs at pixel " << differs.value_or(0);
            }
        }
    }
}

}  // namespace
