// The settings file: round trip, defaults of a missing file, corrections on loading, the
// reading of integers and booleans, the profile format it shares with other sections, and the
// switch texts that every file loads into.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "frontend/engine_switches.h"
#include "frontend/front_settings.h"
#include "frontend/profile_file.h"
#include "tests/support/file_bytes.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace lumra;
using test_support::temp_folder;
using test_support::write_file;

std::string text_of(const std::string& path) {
    auto data = test_support::read_file(path);
    return std::string(data.begin(), data.end());
}

TEST(frontend_settings_file, missing_file_gives_the_first_start_values) {
    temp_folder dir;
    front_end_settings s = load_settings(dir / "lumra.ini");
    EXPECT_EQ(s.png_level, 0);
    EXPECT_EQ(s.jpeg_level, 0);
    EXPECT_EQ(s.method, compression_method::lossy);
    EXPECT_EQ(s.quality, 4);
    EXPECT_EQ(s.srgb, srgb_mode::convert);
    EXPECT_TRUE(s.rotation);
    EXPECT_FALSE(s.image_resize);
    EXPECT_EQ(s.resolution, 17);
    EXPECT_FALSE(s.meta);
    EXPECT_FALSE(s.keep_rgb);
    EXPECT_EQ(s.multitask, 0);
    EXPECT_EQ(s.auto_run, 0);
    EXPECT_EQ(s.runs, 0);
    front_end_settings r = reset_settings();
    EXPECT_EQ(r.quality, 6);
    EXPECT_EQ(r.srgb, srgb_mode::keep_profiles);
}

TEST(frontend_settings_file, round_trip_in_key_order) {
    temp_folder dir;
    std::string file = dir / "lumra.ini";
    front_end_settings s;
    s.png_level = 3;
    s.jpeg_level = 2;
    s.method = compression_method::lossless;
    s.quality = 8;
    s.srgb = srgb_mode::remove_profiles;
    s.rotation = false;
    s.image_resize = true;
    s.resolution = 32;
    s.meta = true;
    s.keep_rgb = true;
    s.multitask = 4;
    s.auto_run = 2;
    s.runs = 31;
    ASSERT_TRUE(save_settings(file, s));
    EXPECT_EQ(text_of(file),
              "[Options]\nPNGCompressionLevel=3\nJPEGCompressionLevel=2\nEnableLossyCompression=1\n"
              "LossySetQuality=8\nImageTosRGB=2\nJPEGautorotation=false\nImageResize=true\nResizeDefinition=32\n"
              "KeepMeta=true\nKeepColorsAlpha=true\nMultithreading=4\nAutorun=2\nRuns=31\n");
    front_end_settings back = load_settings(file);
    EXPECT_EQ(back.png_level, 3);
    EXPECT_EQ(back.jpeg_level, 2);
    EXPECT_EQ(back.method, compression_method::lossless);
    EXPECT_EQ(back.quality, 8);
    EXPECT_EQ(back.srgb, srgb_mode::remove_profiles);
    EXPECT_FALSE(back.rotation);
    EXPECT_TRUE(back.image_resize);
    EXPECT_EQ(back.resolution, 32);
    EXPECT_TRUE(back.meta);
    EXPECT_TRUE(back.keep_rgb);
    EXPECT_EQ(back.multitask, 4);
    EXPECT_EQ(back.auto_run, 2);
    EXPECT_EQ(back.runs, 31);
}

// The stored value of a setting, as the file holds it.
using stored_value = int (*)(const front_end_settings&);
constexpr stored_value png_level = [](const front_end_settings& s) { return s.png_level; };
constexpr stored_value jpeg_level = [](const front_end_settings& s) { return s.jpeg_level; };
constexpr stored_value method = [](const front_end_settings& s) { return index_of(s.method); };
constexpr stored_value quality = [](const front_end_settings& s) { return s.quality; };
constexpr stored_value srgb = [](const front_end_settings& s) { return index_of(s.srgb); };
constexpr stored_value resolution = [](const front_end_settings& s) { return s.resolution; };
constexpr stored_value multitask = [](const front_end_settings& s) { return s.multitask; };
constexpr stored_value auto_run = [](const front_end_settings& s) { return s.auto_run; };
constexpr stored_value runs = [](const front_end_settings& s) { return s.runs; };

struct correction_case {
    const char* key;
    const char* stored;
    stored_value field;
    int loaded;
};

TEST(frontend_settings_file, out_of_range_values_are_corrected) {
    const correction_case cases[] = {
        {"PNGCompressionLevel", "4", png_level, 0},
        {"PNGCompressionLevel", "-2", png_level, 0},
        {"JPEGCompressionLevel", "7", jpeg_level, 0},
        {"EnableLossyCompression", "5", method, 1},
        {"EnableLossyCompression", "-1", method, 0},
        {"LossySetQuality", "9", quality, 6},
        {"LossySetQuality", "-1", quality, 0},
        {"ImageTosRGB", "3", srgb, 0},
        {"ResizeDefinition", "33", resolution, 17},
        {"Multithreading", "5", multitask, 0},
        {"Autorun", "3", auto_run, 0},
        {"Runs", "-1", runs, 32},
        {"Runs", "40", runs, 32},
        {"Runs", "32", runs, 32},
        // Integers are the number their text begins with.
        {"LossySetQuality", "  +3xyz", quality, 3},
        {"LossySetQuality", "abc", quality, 0},
        {"LossySetQuality", "99999999999999999999", quality, 6},
        {"Runs", "-99999999999999999999", runs, 32},
    };
    for (const auto& c : cases) {
        temp_folder dir;
        std::string file = dir / "lumra.ini";
        write_file(file, std::string("[Options]\n") + c.key + "=" + c.stored + "\n");
        EXPECT_EQ(c.field(load_settings(file)), c.loaded) << c.key << "=" << c.stored;
    }
}

TEST(frontend_settings_file, booleans_are_true_only_for_true) {
    const std::pair<const char*, bool> cases[] = {
        {"true", true}, {"TRUE", true}, {"True", true}, {"1", false}, {"yes", false}, {"", false}, {"truex", false},
    };
    for (const auto& [text, value] : cases) {
        temp_folder dir;
        std::string file = dir / "lumra.ini";
        write_file(file, std::string("[Options]\nKeepMeta=") + text + "\n");
        EXPECT_EQ(load_settings(file).meta, value) << text;
    }
}

TEST(frontend_settings_file, profile_keeps_other_sections_and_finds_keys_without_case) {
    temp_folder dir;
    std::string file = dir / "lumra.ini";
    write_file(file, std::string("; a comment\r\n[Other]\nRuns=7\n\n[options]\n  runs = 5 \n[Last]\nx=1\n"));
    EXPECT_EQ(read_int_setting(file, settings_section, runs_key, 0), 5);
    ASSERT_TRUE(write_int_setting(file, settings_section, runs_key, 1));
    ASSERT_TRUE(write_bool_setting(file, settings_section, "KeepMeta", true));
    EXPECT_EQ(text_of(file), "; a comment\n[Other]\nRuns=7\n\n[options]\nRuns=1\nKeepMeta=true\n[Last]\nx=1\n");
    EXPECT_EQ(read_int_setting(file, "Other", runs_key, 0), 7);
    EXPECT_FALSE(read_profile_string(file, "Missing", "x").has_value());
}

// Every file, whatever keys it lacks or holds, loads as the panel shows it, into a switch text that
// the engine itself takes over a PNG (of every kind of file, the one that refuses the most switch
// pairs). A file that says lossless and has no "ImageTosRGB" loads without the colour list on
// "convert image data to sRGB", which the panel never shows in lossless mode: every run would send
// "-l" with "-srgb", which the engine refuses, and every file would fail.
TEST(frontend_settings_file, every_settings_file_gives_switches_the_engine_accepts) {
    // The keys whose values the panel's rules tie together and the engine may refuse together,
    // each missing or at every value the rules tell apart.
    const std::vector<std::pair<const char*, std::vector<const char*>>> keys = {
        {"EnableLossyCompression", {nullptr, "0", "1"}},
        {"ImageTosRGB", {nullptr, "0", "1", "2"}},
        {"KeepMeta", {nullptr, "true"}},
        {"ImageResize", {nullptr, "true"}},
        {"KeepColorsAlpha", {nullptr, "true"}},
    };
    temp_folder dir;
    const std::string file = dir / "lumra.ini";
    std::set<std::string> texts;
    std::vector<std::size_t> pick(keys.size(), 0);
    for (bool more = true; more;) {
        std::string ini = "[Options]\n";
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (const char* value = keys[k].second[pick[k]]) ini += std::string(keys[k].first) + "=" + value + "\n";
        }
        write_file(file, ini);
        texts.insert(build_switches(switch_settings_of(consistent_settings(load_settings(file))), false));
        more = false;
        for (std::size_t k = 0; k < keys.size() && !more; ++k) {
            more = ++pick[k] < keys[k].second.size();
            if (!more) pick[k] = 0;
        }
    }
    // The file that says lossless and nothing of the colour profiles keeps them.
    write_file(file, std::string("[Options]\nEnableLossyCompression=1\n"));
    EXPECT_EQ(build_switches(switch_settings_of(consistent_settings(load_settings(file))), false),
              "-notime -l -png-s1 -jpg-s0 -rotate ");

    for (const std::string& text : texts) {
        temp_folder copies;
        write_file(copies / "icon.png", test_support::read_file(std::string(SAMPLES_FOLDER) + "/icon.png"));
        std::vector<std::string> args = engine_arguments(text, {});
        args.push_back("--");
        args.push_back(copies / "icon.png");
        const test_support::process_result run = test_support::run_process(CORE_BINARY, args);
        EXPECT_EQ(run.exit_code, 0) << text;
    }
}

// The bytes of UTF-16 text in either byte order, with its byte-order mark: the compiler's own
// encoding of the text, not the program's.
std::string utf16_bytes(const std::u16string& text, bool big_endian) {
    std::string bytes;
    for (char16_t unit : u"\uFEFF" + text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += big_endian ? high : low;
        bytes += big_endian ? low : high;
    }
    return bytes;
}

// A settings file as a user's editor saves it: another section with a name outside ASCII (in
// and beyond the basic plane), then the program's section saying lossless.
const char16_t* const edited_crlf = u"[Other]\r\nname=caf\u00e9 \U0001F600\r\n[Options]\r\nEnableLossyCompression=1\r\n"
                                    u"Runs=7\r\n";
const char* const edited_crlf_utf8 = "[Other]\r\nname=caf\xc3\xa9 \xf0\x9f\x98\x80\r\n[Options]\r\nEnableLossyCompression=1\r\n"
                                     "Runs=7\r\n";
const char* const edited_lf_utf8 = "[Other]\nname=caf\xc3\xa9 \xf0\x9f\x98\x80\n[Options]\nEnableLossyCompression=1\nRuns=7\n";

struct encoded_case {
    const char* name;
    std::string bytes;
    const char* python_codec;  // how Python reads the file's text
    std::string mark;          // the bytes the file must still begin with
    bool crlf;                 // whether its lines must still end in CR LF
};

// The file loads as the text it holds, and saving writes it back in the same encoding and line
// ends with one [Options] section and the other section as it was. Python's INI reader, told
// to refuse any section given twice, reads the saved file.
TEST(frontend_settings_file, files_as_editors_save_them_load_and_save_in_their_encoding) {
    const encoded_case cases[] = {
        {"UTF-8 mark + CRLF", std::string("\xEF\xBB\xBF") + edited_crlf_utf8, "utf-8-sig", "\xEF\xBB\xBF", true},
        {"UTF-8 mark + LF", std::string("\xEF\xBB\xBF") + edited_lf_utf8, "utf-8-sig", "\xEF\xBB\xBF", false},
        {"UTF-16LE with mark", utf16_bytes(edited_crlf, false), "utf-16", "\xFF\xFE", true},
        {"UTF-16BE with mark", utf16_bytes(edited_crlf, true), "utf-16", "\xFE\xFF", true},
        {"no mark + CRLF", edited_crlf_utf8, "utf-8", "", true},
    };
    const char* reader =
        "import configparser, sys\n"
        "raw = open(sys.argv[1], 'rb').read()\n"
        "text = raw.decode(sys.argv[2])\n"
        "ini = configparser.ConfigParser(strict=True, interpolation=None)\n"
        "ini.read_string(text)\n"
        "print(ini.sections(), ini['Options']['EnableLossyCompression'], ini['Options']['Runs'],\n"
        "      ini['Other']['name'].encode('utf-8').hex(), text.count('\\n'), text.count('\\r\\n'))\n";
    for (const encoded_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder dir;
        const std::string file = dir / "lumra.ini";
        write_file(file, c.bytes);
        front_end_settings s = load_settings(file);
        EXPECT_EQ(s.method, compression_method::lossless);
        EXPECT_EQ(s.runs, 7);
        s.runs = 9;
        ASSERT_TRUE(save_settings(file, s));

        const std::string saved = text_of(file);
        EXPECT_EQ(saved.substr(0, c.mark.size()), c.mark);
        const test_support::process_result read = test_support::run_process("/usr/bin/python3", {"-c", reader, file, c.python_codec});
        ASSERT_EQ(read.exit_code, 0) << read.output;
        // Two lines of [Other], the section line and thirteen keys.
        const std::string line_ends = c.crlf ? "16 16" : "16 0";
        EXPECT_EQ(read.output, "['Other', 'Options'] 1 9 636166c3a920f09f9880 " + line_ends + "\n");
        EXPECT_EQ(load_settings(file).method, compression_method::lossless);
    }
}

// A file that is not valid text of its encoding, or too large to be a settings file, is read
// as far as it goes and is never written: a write would lose what could not be read.
TEST(frontend_settings_file, a_file_that_cannot_be_read_whole_is_kept_as_it_is) {
    struct kept_case {
        const char* name;
        std::string bytes;
        compression_method loaded;
    };
    const std::string too_long(std::size_t {1} << 20, ';');
    const kept_case cases[] = {
        {"UTF-16LE with an odd byte at the end", utf16_bytes(edited_crlf, false) + "x", compression_method::lossless},
        {"UTF-16LE with a surrogate without its pair",
         utf16_bytes(std::u16string(edited_crlf) + u"lone=" + char16_t {0xD800} + u"\r\n", false),
         compression_method::lossless},
        {"UTF-16BE with a low surrogate first",
         utf16_bytes(std::u16string(u"x=") + char16_t {0xDC00} + char16_t {0xD800} + u"\r\n" + edited_crlf, true),
         compression_method::lossless},
        {"larger than a settings file", std::string("[Options]\nEnableLossyCompression=1\n") + too_long + "\n",
         compression_method::lossy},
    };
    for (const kept_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder dir;
        const std::string file = dir / "lumra.ini";
        write_file(file, c.bytes);
        front_end_settings s = load_settings(file);
        EXPECT_EQ(s.method, c.loaded);
        EXPECT_FALSE(save_settings(file, s));
        EXPECT_FALSE(write_int_setting(file, settings_section, runs_key, 1));
        EXPECT_EQ(text_of(file), c.bytes);
    }
}

TEST(frontend_settings_file, unwritable_place_is_a_failed_write_not_a_crash) {
    temp_folder dir;
    EXPECT_FALSE(write_int_setting(dir / "no-folder/lumra.ini", settings_section, runs_key, 1));
    EXPECT_FALSE(save_settings("", front_end_settings {}));
}

}  // namespace
