// The still-PNG road run end to end: the engine as a process over generated files, every
// output judged by libpng against its input.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/core/png_corpus.h"
#include "tests/lodepng/png_builder.h"
#include "tests/support/file_bytes.h"
#include "tests/support/png_check.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

using png_corpus::bytes;
using test_support::process_options;
using test_support::read_file;
using test_support::temp_folder;
using test_support::write_file;

int run_core(const std::vector<std::string>& args, const process_options& options = {}) {
    return test_support::run_process(CORE_BINARY, args, options).exit_code;
}

// The corpus split by the sample depth in IHDR (bit depth at byte 24 of the file): lossless mode
// refuses 16-bit files, so the two halves give different exit codes.
std::vector<png_corpus::named_file> corpus_files(bool sixteen_bit) {
    constexpr std::size_t bit_depth_at = 24;
    std::vector<png_corpus::named_file> files;
    for (auto& f : png_corpus::corpus()) {
        if ((f.content.at(bit_depth_at) == 16) == sixteen_bit) files.push_back(std::move(f));
    }
    return files;
}

// Every level, and no level (the highest effort), lossless so that every pixel must survive.
// Every file of up to 8 bits per sample succeeds: quiet, the OR of the results is 0.
TEST(core_png_road, corpus_comes_out_smaller_or_untouched_at_every_level) {
    const std::vector<png_corpus::named_file> files = corpus_files(false);
    temp_folder folder;
    for (const char* level : {"-png-s0", "-png-s1", "-png-s2", "-png-s3", "-png-s4", ""}) {
        SCOPED_TRACE(level);
        for (const auto& f : files) write_file(folder / f.name, f.content);
        std::vector<std::string> args = {"-l", "-q"};
        if (*level != '\0') args.push_back(level);
        args.push_back(folder.path());
        EXPECT_EQ(run_core(args), 0);
        std::size_t smaller = 0;
        for (const auto& f : files) {
            const bytes out = read_file(folder / f.name);
            EXPECT_TRUE(png_check::smaller_or_untouched(f.content, out)) << f.name;
            smaller += out.size() < f.content.size();
        }
        EXPECT_GT(smaller, 0u);
    }
}

// One reason per row for a file that is not optimised, each left as it was. Verbose, a failed
// pipeline or option rule gives 2 and a refused file 1; quiet gives the OR of the file results,
// in which a file the option rule refused counts 0. A conflict on the command line ends the
// run with 2 before any file is read.
TEST(core_png_road, exit_code_names_why_a_file_was_not_optimised) {
    constexpr std::size_t refused_size = 37;  // a file of this many bytes or fewer is refused unread
    const bytes image = png_corpus::stored_rgb_png(40, 30);
    const bytes short_file(image.begin(), image.begin() + refused_size);
    struct row {
        const char* name;
        std::vector<png_corpus::named_file> files;
        std::vector<std::string> switches;
        int verbose_code;
        int quiet_code;
    };
    const row rows[] = {
        {"16-bit samples under -l", corpus_files(true), {"-l"}, 2, 1},
        {"refused file (37 bytes)", {{"short.png", short_file}}, {}, 1, 1},
        {"option conflict: -l with -q=", {{"image.png", image}}, {"-l", "-q=80"}, 2, 2},
        {"option rule: -l with -srgb", {{"image.png", image}}, {"-l", "-srgb"}, 2, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_FALSE(r.files.empty());
        for (const bool quiet : {false, true}) {
            temp_folder folder;
            for (const auto& f : r.files) write_file(folder / f.name, f.content);
            std::vector<std::string> args = r.switches;
            if (quiet) args.push_back("-q");
            args.push_back(folder.path());
            EXPECT_EQ(run_core(args), quiet ? r.quiet_code : r.verbose_code) << (quiet ? "quiet" : "verbose");
            for (const auto& f : r.files) EXPECT_TRUE(read_file(folder / f.name) == f.content) << f.name << " changed";
        }
    }
}

// A 1-bit grey checkerboard of one-pixel squares, written with zlib at its best: any resize
// blends the squares into greys that compress far worse than the pattern.
bytes tight_checkerboard_png() {
    constexpr unsigned side = 64;
    constexpr std::uint8_t even_row = 0xAA;
    constexpr std::uint8_t odd_row = 0x55;
    bytes raw;
    for (unsigned y = 0; y < side; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), side / 8, y % 2 == 0 ? even_row : odd_row);
    }
    using png_builder::chunk;
    return png_builder::png(
        {png_builder::ihdr(side, side, 1, 0), chunk("IDAT", png_builder::zlib_stream(raw)), chunk("IEND", {})});
}

// A palette image of `entries` colours at `depth` bits whose pixels run through the indices
// `index(x, y)` gives, rows packed from the most significant bits, in stored blocks so that every
// road writes it smaller.
template <typename Index>
bytes palette_png(std::uint8_t depth, unsigned entries, unsigned width, unsigned height, Index index) {
    bytes palette;
    for (unsigned i = 0; i < entries; ++i) {
        palette.insert(palette.end(), {static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i * 13),
                                       static_cast<std::uint8_t>(255 - i)});
    }
    bytes raw;
    for (unsigned y = 0; y < height; ++y) {
        raw.push_back(0);
        const std::size_t row = raw.size();
        raw.resize(row + (std::size_t{width} * depth + 7) / 8);
        for (unsigned x = 0; x < width; ++x) {
            const std::size_t bit = std::size_t{x} * depth;
            raw[row + bit / 8] |= static_cast<std::uint8_t>(index(x, y) << (8 - depth - bit % 8));
        }
    }
    using png_builder::chunk;
    return png_builder::png({png_builder::ihdr(width, height, depth, 3), chunk("PLTE", palette),
                             chunk("IDAT", png_corpus::stored_zlib(raw)), chunk("IEND", {})});
}

// libpng's badpal test files: 254 entries, every index 0 to 255 in use.
bytes every_index_over_254_entries() {
    return palette_png(8, 254, 16, 16, [](unsigned x, unsigned y) { return y * 16 + x; });
}
bytes indices_within_254_entries() {
    return palette_png(8, 254, 16, 16, [](unsigned x, unsigned y) { return (y * 16 + x) % 254; });
}
// A short palette at a low depth whose last pixel alone takes the highest index; the width is no
// multiple of the pixels a byte holds.
bytes last_pixel_past_a_short_palette(std::uint8_t depth, unsigned entries) {
    constexpr unsigned width = 13;
    constexpr unsigned height = 5;
    return palette_png(depth, entries, width, height, [depth, entries](unsigned x, unsigned y) {
        return x == width - 1 && y == height - 1 ? (1u << depth) - 1 : (x + y) % entries;
    });
}

// What the user asked for is done, or the file stays as it was and says so: a resize that cannot
// give a smaller file fails it, never exiting 0 with the size unchanged (an image within the target
// is no resize and takes its road); bytes after IEND stay behind the new IEND where everything is
// kept and go only below that; a chunk whose CRC shows its data damaged is neither written as it
// was nor rebuilt, at "-nostrip" too, so a file that would carry one stays as it is, and where the
// level drops the chunk the file is optimised without it. A palette index past the palette fails
// the file on every road: viewers show such a pixel each their own way.
TEST(core_png_road, a_request_is_done_or_the_file_stays_as_it_was) {
    using png_builder::chunk;
    const bytes trailer = {0, 0, 0, 5, 't', 'E', 'X', 't', 'a', 0, 'b', 'c', 'd'};
    bytes trailing = png_corpus::stored_rgb_png(40, 30);
    trailing.insert(trailing.end(), trailer.begin(), trailer.end());
    const bytes damaged_text =
        png_corpus::with_damaged_crc(png_corpus::stored_rgb_png(60, 40, {chunk("tEXt", {'a', 0, 'b'})}), "tEXt");
    const bytes damaged_gamma =
        png_corpus::with_damaged_crc(png_corpus::stored_rgb_png(40, 30, {png_corpus::gama_chunk(100000)}), "gAMA");
    struct row {
        const char* name;
        bytes input;
        std::vector<std::string> switches;
        int exit_code;
        bool unchanged;
        unsigned width = 0;  // of the written file, when it changed
        unsigned height = 0;
        bytes after_end = {};  // what must follow the written file's IEND
    };
    const row rows[] = {
        {"resized file not smaller", tight_checkerboard_png(), {"-resize=40"}, 2, true},
        {"resized file not smaller, quiet", tight_checkerboard_png(), {"-resize=40", "-q"}, 1, true},
        {"image within the target", tight_checkerboard_png(), {"-resize=64"}, 0, true},
        {"resized and smaller", png_corpus::stored_rgb_png(60, 40), {"-resize=30"}, 0, false, 30, 20},
        {"side that rounds to no pixel", png_corpus::stored_rgb_png(1, 2000), {"-resize=500"}, 2, true},
        {"trailer kept at -nostrip", trailing, {"-l", "-nostrip"}, 0, false, 40, 30, trailer},
        {"trailer dropped by default", trailing, {"-l"}, 0, false, 40, 30},
        {"trailer dropped at -strip", trailing, {"-l", "-strip"}, 0, false, 40, 30},
        {"damaged text at -nostrip", damaged_text, {"-l", "-nostrip"}, 0, true},
        {"damaged text dropped by default", damaged_text, {"-l"}, 0, false, 60, 40},
        {"damaged text under a resize at -nostrip", damaged_text, {"-nostrip", "-resize=30"}, 2, true},
        {"damaged gamma carried by default", damaged_gamma, {"-l"}, 0, true},
        // Fails and stays, never written with exit 0 and the pixels past the palette made
        // transparent: libpng shows them opaque black, Pillow as the grey of the index.
        {"palette index past the palette, -l", every_index_over_254_entries(), {"-l"}, 2, true},
        {"palette index past the palette", every_index_over_254_entries(), {}, 2, true},
        {"palette index past the palette, -q=70", every_index_over_254_entries(), {"-q=70"}, 2, true},
        {"palette index past the palette, -strip", every_index_over_254_entries(), {"-strip"}, 2, true},
        {"every index within the palette", indices_within_254_entries(), {"-l"}, 0, false, 16, 16},
        {"4-bit index past the palette, -l", last_pixel_past_a_short_palette(4, 10), {"-l"}, 2, true},
        {"4-bit index past the palette", last_pixel_past_a_short_palette(4, 10), {}, 2, true},
        {"2-bit index past the palette, -l", last_pixel_past_a_short_palette(2, 3), {"-l"}, 2, true},
        {"2-bit index past the palette, -q=70", last_pixel_past_a_short_palette(2, 3), {"-q=70"}, 2, true},
        {"1-bit index past the palette, -l", last_pixel_past_a_short_palette(1, 1), {"-l"}, 2, true},
        {"1-bit index past the palette", last_pixel_past_a_short_palette(1, 1), {}, 2, true},
        {"2-bit indices within a short palette",
         palette_png(2, 3, 13, 5, [](unsigned x, unsigned y) { return (x + y) % 3; }), {"-l"}, 0, false, 13, 5},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        temp_folder folder;
        const std::string path = folder / "image.png";
        write_file(path, r.input);
        std::vector<std::string> args = r.switches;
        args.insert(args.end(), {"--", path});
        EXPECT_EQ(run_core(args), r.exit_code);
        const bytes out = read_file(path);
        if (r.unchanged) {
            EXPECT_TRUE(out == r.input) << "changed";
            continue;
        }
        const auto [image, after_end] = png_corpus::split_at_end(out);
        EXPECT_EQ(after_end, r.after_end);
        // Every CRC sound, and IEND ends the image.
        EXPECT_TRUE(png_check::valid_png(image));
        EXPECT_LT(out.size(), r.input.size());
        const auto decoded = png_check::decode_rgba8(image);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, r.width);
        EXPECT_EQ(decoded->height, r.height);
        if (std::find(r.switches.begin(), r.switches.end(), "-l") != r.switches.end()) {
            EXPECT_TRUE(png_check::same_visible_pixels(r.input, image));
        }
    }
}

// An opaque RGB image of 74 colours in blocks, written with zlib: a palette-sized truecolour
// file, whose colour type after the palette preparation decides the trial compressors.
bytes opaque_blocks_png() {
    constexpr unsigned width = 300;
    constexpr unsigned height = 260;
    constexpr unsigned colours = 74;
    bytes raw;
    for (unsigned y = 0; y < height; ++y) {
        raw.push_back(0);
        for (unsigned x = 0; x < width; ++x) {
            const unsigned i = (x / 6 + (y / 5) * 7) % colours;
            raw.insert(raw.end(), {static_cast<std::uint8_t>(i * 37 % 256), static_cast<std::uint8_t>(i * 91 % 256),
                                   static_cast<std::uint8_t>(i * 53 % 256)});
        }
    }
    using png_builder::chunk;
    return png_builder::png(
        {png_builder::ihdr(width, height, 8, 2), chunk("IDAT", png_builder::zlib_stream(raw)), chunk("IEND", {})});
}

// A file alone gets the run's threads for its trials, one among others gets fewer; where the two
// routes are meant to agree the bytes must be equal. For this file the parallel trials must read
// the colour type in force: a stale one gives other bytes at every level (811 alone against 943 in
// a folder at -png-s4).
TEST(core_png_road, a_file_gives_the_same_bytes_alone_and_in_a_folder) {
    const bytes input = opaque_blocks_png();
    const std::vector<png_corpus::named_file> others = png_corpus::corpus();
    for (const char* level : {"-png-s0", "-png-s1", "-png-s2", "-png-s3", "-png-s4", ""}) {
        SCOPED_TRACE(level);
        temp_folder alone;
        temp_folder among;
        write_file(alone / "blocks.png", input);
        write_file(among / "blocks.png", input);
        for (const auto& f : others) write_file(among / f.name, f.content);
        std::vector<std::string> args = {"-q"};
        if (*level != '\0') args.push_back(level);
        std::vector<std::string> alone_args = args;
        alone_args.push_back(alone / "blocks.png");
        args.push_back(among.path());
        (void)run_core(alone_args);
        (void)run_core(args);
        const bytes by_itself = read_file(alone / "blocks.png");
        EXPECT_LT(by_itself.size(), input.size());
        EXPECT_EQ(by_itself, read_file(among / "blocks.png"));
        EXPECT_TRUE(png_check::same_visible_pixels(input, by_itself));
    }
}

class core_png_files : public ::testing::Test {
protected:
    void SetUp() override {
        input = png_corpus::stored_rgb_png(40, 30);
        write_file(path, input);
        ASSERT_TRUE(platform::restore_mtime(path.c_str(), old_time));
        options.environment.emplace_back("LOCALAPPDATA", exchange.path());
    }

    bool input_untouched() const {
        const auto t = platform::file_mtime(path.c_str());
        return read_file(path) == input && t && t->seconds == old_time.seconds &&
               t->nanoseconds == old_time.nanoseconds;
    }

    temp_folder folder;
    temp_folder exchange;
    std::string path = folder / "image.png";
    bytes input;
    platform::file_time old_time{1'500'000'000, 123'456'789};
    process_options options;
};

TEST_F(core_png_files, preview_writes_both_files_and_leaves_the_input) {
    EXPECT_EQ(run_core({"-preview", "-l", path}, options), 0);
    EXPECT_TRUE(input_untouched());
    const bytes result = read_file(exchange / "temp-result-png.png");
    EXPECT_TRUE(png_check::smaller_or_untouched(input, result));
    EXPECT_LT(result.size(), input.size());
    const bytes picture = read_file(exchange / "temp-view.png");
    EXPECT_TRUE(png_check::valid_png(picture));
    EXPECT_TRUE(png_check::same_visible_pixels(input, picture));
}

TEST_F(core_png_files, preview_original_writes_only_the_picture) {
    EXPECT_EQ(run_core({"-preview-original", path}, options), 0);
    EXPECT_TRUE(input_untouched());
    EXPECT_FALSE(std::filesystem::exists(exchange / "temp-result-png.png"));
    EXPECT_TRUE(png_check::same_visible_pixels(input, read_file(exchange / "temp-view.png")));
}

TEST_F(core_png_files, large_preview_picture_follows_the_resize_target) {
    const bytes large = png_corpus::stored_rgb_png(1600, 50);
    write_file(path, large);
    EXPECT_EQ(run_core({"-preview-original", "-resize=800", path}, options), 0);
    auto picture = png_check::decode_rgba8(read_file(exchange / "temp-view.png"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 800u);
    EXPECT_EQ(picture->height, 25u);
    EXPECT_EQ(run_core({"-preview-original", path}, options), 0);
    picture = png_check::decode_rgba8(read_file(exchange / "temp-view.png"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 1600u);
    EXPECT_EQ(read_file(path), large);
}

// Only the preview modes look up the exchange folder: without one, every PNG is optimised all the
// same.
TEST_F(core_png_files, optimises_without_an_exchange_folder) {
    process_options bare;
    bare.environment = {{"LOCALAPPDATA", std::nullopt}, {"HOME", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}};
    EXPECT_EQ(run_core({"-l", path}, bare), 0);
    const bytes out = read_file(path);
    EXPECT_LT(out.size(), input.size());
    EXPECT_TRUE(png_check::smaller_or_untouched(input, out));
}

}  // namespace
