// The JPEG road through the built engine, run as a process: exit codes, files left alone or
// rewritten, and Debian's djpeg as an independent reader of the results.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/support/process.h"

namespace {

using jpeg_test::bytes;
using jpeg_test::picture;
using test_support::process_options;
using test_support::read_file;
using test_support::run_process;
using test_support::write_file;

// Runs core; it never prints.
int run_core(const std::vector<std::string>& args, const process_options& options = {}) {
    test_support::process_result result = run_process(CORE_PROGRAM, args, options);
    EXPECT_EQ(result.output, "");
    return result.exit_code;
}

// djpeg's PPM of a file: Debian's own decoder, not the one the engine links.
std::string djpeg_pixels(const std::string& path) {
    std::optional<std::string> djpeg = jpeg_test::find_tool("djpeg");
    return djpeg ? run_process(*djpeg, {"-pnm", path}).output : std::string();
}

// Writes `data` to `path`, for a reader that takes a path.
std::string copy_of(const bytes& data, const std::string& path) {
    write_file(path, data);
    return path;
}

class jpeg_engine : public ::testing::Test {
protected:
    void SetUp() override {
        if (!jpeg_test::find_tool("cjpeg") || !jpeg_test::find_tool("djpeg")) {
            GTEST_SKIP() << "cjpeg and djpeg (libjpeg-turbo-progs) are not installed";
        }
    }
    bytes photo(int quality) {
        bytes ppm = jpeg_test::make_ppm(96, 64, picture::colour);
        return jpeg_test::run_cjpeg(ppm, {"-quality", std::to_string(quality)});
    }
    test_support::temp_folder folder;
};

TEST_F(jpeg_engine, rewrites_losslessly_smaller) {
    std::string path = folder / "photo.jpg";
    bytes before = photo(90);
    write_file(path, before);
    std::string pixels_before = djpeg_pixels(path);
    for (const char* level : {"-jpg-s0", "-jpg-s2", "-jpg-s4"}) {
        EXPECT_EQ(run_core({"-lossless", level, path}), 0) << level;
        EXPECT_EQ(djpeg_pixels(path), pixels_before) << level;
    }
    EXPECT_LT(read_file(path).size(), before.size());
}

// Without -lossless a file whose own quality reaches the target is re-encoded at the target;
// one below it is transcoded losslessly, its pixels kept.
TEST_F(jpeg_engine, transcodes_sources_below_the_target_quality_only) {
    std::string high = folder / "high.jpg";
    std::string low = folder / "low.jpg";
    bytes high_bytes = photo(95);
    bytes low_bytes = photo(80);
    write_file(high, high_bytes);
    write_file(low, low_bytes);
    std::string high_pixels = djpeg_pixels(high);
    std::string low_pixels = djpeg_pixels(low);
    EXPECT_EQ(run_core({"-q=90", high, low}), 0);
    EXPECT_LT(read_file(high).size(), high_bytes.size());
    EXPECT_NE(djpeg_pixels(high), high_pixels);
    EXPECT_LT(read_file(low).size(), low_bytes.size());
    EXPECT_EQ(djpeg_pixels(low), low_pixels);
}

// A binary PPM of `width` x `height` pixels whose colour is `pixel(x, y)`.
template <typename Pixel>
bytes ppm_of(unsigned width, unsigned height, Pixel pixel) {
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    bytes ppm(header.begin(), header.end());
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const std::array<std::uint8_t, 3> rgb = pixel(x, y);
            ppm.insert(ppm.end(), rgb.begin(), rgb.end());
        }
    }
    return ppm;
}

enum class kept { lossless, lossy, resized };

// The automatic quality and -q= keep a re-encode only where it is smaller than what -l makes of
// the same file under the same switches; otherwise the file (or a preview's result) is -l's, byte
// for byte, with every pixel kept. Where the pixels must change (a resize that shrinks), the
// re-encode stands even when -l's file is smaller.
// A re-encode that beats the source but not -l is not kept: the quality-95 gradient re-encodes to
// 2,521 bytes with its pixels changed, where -l makes 2,158. Nor does a file that the re-encode
// does not beat stay as it was where -l makes it smaller.
TEST_F(jpeg_engine, keeps_a_reencode_only_where_it_beats_the_lossless_transcode) {
    // Without noise, little beyond the DC terms: a re-encode at the default target codes it no
    // smaller than optimised tables code its own coefficients.
    const bytes gradient_ppm = ppm_of(160, 120, [](unsigned x, unsigned y) {
        return std::array<std::uint8_t, 3> {std::uint8_t(x * 255 / 160), std::uint8_t(y * 255 / 120),
                                            std::uint8_t((x + y) * 255 / 280)};
    });
    const bytes gradient = jpeg_test::run_cjpeg(gradient_ppm, {"-quality", "95"});
    // With optimised tables the re-encode does not even beat the file, which the transcode does.
    const bytes tight_gradient = jpeg_test::run_cjpeg(gradient_ppm, {"-quality", "95", "-optimize"});
    // Thin stripes, progressive at full chroma, with a comment that "strip all" drops: their
    // sequential transcode is larger than the file, so -l -strip writes the source's own coding
    // without the comment, which a re-encode at quality 95 does not beat.
    const bytes stripes = jpeg_test::insert_segments(
        jpeg_test::run_cjpeg(ppm_of(160, 120, [](unsigned x, unsigned y) {
            return (x / 3 + y / 5) % 7 != 0 ? std::array<std::uint8_t, 3> {250, 250, 250}
                                            : std::array<std::uint8_t, 3> {20, 20, 40};
        }), {"-quality", "95", "-sample", "1x1", "-progressive"}),
        {jpeg_test::segment(0xFE, bytes(100, 'c'))});
    const struct {
        const char* name;
        bytes source;
        std::vector<std::string> switches;
        kept expected;
    } cases[] = {
        {"quality 95 gradient", gradient, {}, kept::lossless},
        {"quality 95 gradient, optimised tables", tight_gradient, {}, kept::lossless},
        {"quality 95 gradient, a resize that leaves the size", gradient, {"-resize=4096"}, kept::lossless},
        {"quality 95 gradient, preview", gradient, {"-preview"}, kept::lossless},
        {"progressive stripes, strip all", stripes, {"-q=95", "-strip"}, kept::lossless},
        {"quality 98 photo", photo(98), {}, kept::lossy},
        {"quality 98 photo, -q=70", photo(98), {"-q=70"}, kept::lossy},
        {"quality 98 photo, preview", photo(98), {"-preview"}, kept::lossy},
        {"quality 95 gradient, -q=70", gradient, {"-q=70"}, kept::lossy},
        {"quality 95 gradient, resized", gradient, {"-resize=150"}, kept::resized},
    };
    const std::string exchange = folder / "exchange";
    std::filesystem::create_directory(exchange);
    process_options options;
    options.environment.emplace_back("LOCALAPPDATA", exchange);
    for (const auto& c : cases) {
        ASSERT_FALSE(c.source.empty()) << c.name;
        const bool preview = std::find(c.switches.begin(), c.switches.end(), "-preview") != c.switches.end();
        // -l takes no quality, size or preview: its file is the one a run writes.
        std::vector<std::string> lossless_args = {"-l"};
        for (const std::string& s : c.switches) {
            if (!s.starts_with("-q=") && !s.starts_with("-resize=") && s != "-preview") lossless_args.push_back(s);
        }
        const std::string copy = folder / "lossless.jpg";
        write_file(copy, c.source);
        lossless_args.insert(lossless_args.end(), {"--", copy});
        ASSERT_EQ(run_core(lossless_args), 0) << c.name;
        const bytes lossless = read_file(copy);

        const std::string path = folder / "photo.jpg";
        write_file(path, c.source);
        std::vector<std::string> args = c.switches;
        args.insert(args.end(), {"--", path});
        EXPECT_EQ(run_core(args, options), 0) << c.name;
        const std::string result_path = preview ? exchange + "/temp-result-jpg.jpg" : path;
        const bytes result = read_file(result_path);
        if (preview) {
            EXPECT_TRUE(read_file(path) == c.source) << c.name << ": a preview leaves the file alone";
        }
        EXPECT_LT(result.size(), c.source.size()) << c.name;
        const std::string source_pixels = djpeg_pixels(copy_of(c.source, folder / "source.jpg"));
        switch (c.expected) {
            case kept::lossless:
                EXPECT_TRUE(result == lossless) << c.name << ": " << result.size() << " bytes, -l " << lossless.size();
                EXPECT_EQ(djpeg_pixels(result_path), source_pixels) << c.name;
                break;
            case kept::lossy:
                EXPECT_LT(result.size(), lossless.size()) << c.name;
                EXPECT_NE(djpeg_pixels(result_path), source_pixels) << c.name;
                break;
            case kept::resized: {
                // Larger than -l's file, which cannot show the size asked for.
                EXPECT_GT(result.size(), lossless.size()) << c.name;
                const std::optional<jpeg_test::frame_header> frame = jpeg_test::read_frame_header(result);
                ASSERT_TRUE(frame) << c.name;
                EXPECT_EQ(frame->width, 150u) << c.name;
                break;
            }
        }
    }
}

// `ppm` (a binary PPM) with a black square of `side` pixels in its top left corner.
bytes with_black_corner(bytes ppm, unsigned width, unsigned height, unsigned side) {
    const std::size_t row = std::size_t {width} * 3;
    const std::size_t header = ppm.size() - row * height;
    for (std::size_t y = 0; y < side; ++y) std::fill_n(ppm.begin() + static_cast<std::ptrdiff_t>(header + y * row), side * 3, 0);
    return ppm;
}

// The lossless road takes every file of 8-bit data: at quality 100 a black block holds the DC
// coefficient -1024, the far end of the range. A coefficient no 8-bit encoder can code fails
// the file, which stays as it was.
TEST_F(jpeg_engine, transcodes_every_coefficient_of_8_bit_data) {
    const bytes black_corner = with_black_corner(jpeg_test::make_ppm(96, 64, picture::colour), 96, 64, 16);
    const struct {
        const char* name;
        bytes source;
        int exit_code;
    } cases[] = {
        {"quality 100", jpeg_test::run_cjpeg(black_corner, {"-quality", "100"}), 0},
        {"quality 100 progressive", jpeg_test::run_cjpeg(black_corner, {"-quality", "100", "-progressive"}), 0},
        {"quality 98 grey", jpeg_test::run_cjpeg(black_corner, {"-quality", "98", "-grayscale"}), 0},
        {"AC coefficient 1024", jpeg_test::make_one_block_jpeg(0, 1024), 2},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.source.empty()) << c.name;
        for (const char* level : {"-jpg-s1", "-jpg-s4"}) {
            const std::string path = folder / "photo.jpg";
            write_file(path, c.source);
            const std::string pixels_before = djpeg_pixels(path);
            EXPECT_EQ(run_core({"-l", level, "--", path}), c.exit_code) << c.name << " " << level;
            if (c.exit_code == 0) {
                EXPECT_LT(read_file(path).size(), c.source.size()) << c.name << " " << level;
                EXPECT_EQ(djpeg_pixels(path), pixels_before) << c.name << " " << level;
            } else {
                EXPECT_EQ(read_file(path), c.source) << c.name << " " << level;
            }
        }
    }
}

TEST_F(jpeg_engine, fails_broken_files_without_touching_them) {
    std::string path = folder / "broken.jpg";
    bytes broken = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
    broken.resize(64, 0x55);
    write_file(path, broken);
    EXPECT_EQ(run_core({"-lossless", path}), 2);
    EXPECT_EQ(run_core({"-q", "-lossless", path}), 1);
    EXPECT_EQ(run_core({"-preview-check", path}), 0);  // a check only probes
    EXPECT_EQ(read_file(path), broken);
}

// `jpeg` (baseline, from cjpeg) declared as an extended sequential file of 12-bit samples: its
// tables and coded data are as valid at that precision, which only decoders built for it read.
bytes with_12_bit_samples(bytes jpeg) {
    constexpr std::uint8_t marker_sof0 = 0xC0, marker_sof1 = 0xC1, marker_sos = 0xDA;
    constexpr std::uint8_t twelve_bits = 12;
    constexpr std::size_t precision_offset = 4;  // from the 0xFF: marker, length, precision
    for (std::size_t i = 2; i + precision_offset < jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != marker_sos;
         i += 2 + ((std::size_t {jpeg[i + 2]} << 8) | jpeg[i + 3])) {
        if (jpeg[i + 1] == marker_sof0) {
            jpeg[i + 1] = marker_sof1;
            jpeg[i + precision_offset] = twelve_bits;
            return jpeg;
        }
    }
    return {};
}

// Files of codings the JPEG library here is not built for: it cannot read them, and the file
// must fail on every road, never pass for optimised or be rewritten.
TEST_F(jpeg_engine, fails_codings_the_library_cannot_read_on_every_road) {
    const bytes ppm = jpeg_test::make_ppm(96, 64, picture::colour);
    struct {
        const char* name;
        bytes source;
    } const cases[] = {
        // Debian's cjpeg writes arithmetic coding, which the library here cannot decode.
        {"arithmetic coding", jpeg_test::run_cjpeg(ppm, {"-arithmetic"})},
        {"arithmetic coding, grey", jpeg_test::run_cjpeg(ppm, {"-arithmetic", "-grayscale"})},
        {"arithmetic coding, progressive", jpeg_test::run_cjpeg(ppm, {"-arithmetic", "-progressive"})},
        {"12-bit samples", with_12_bit_samples(jpeg_test::run_cjpeg(ppm, {}))},
    };
    const std::vector<std::string> roads[] = {
        {}, {"-l"}, {"-q=70"}, {"-strip"}, {"-nostrip"}, {"-rotate"}, {"-q=70", "-resize=32"}, {"-l", "-jpg-s4"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.source.empty()) << c.name;
        for (const std::vector<std::string>& road : roads) {
            const std::string name = std::string(c.name) + (road.empty() ? " default" : " " + road.front());
            const std::string path = folder / "unreadable.jpg";
            write_file(path, c.source);
            std::vector<std::string> args = road;
            args.insert(args.end(), {"--", path});
            EXPECT_EQ(run_core(args), 2) << name;
            EXPECT_TRUE(read_file(path) == c.source) << name;
        }
    }
}

// djpeg's warnings about a file, its picture thrown away.
std::string djpeg_warnings(const bytes& jpeg) {
    std::optional<std::string> djpeg = jpeg_test::find_tool("djpeg");
    if (!djpeg) return {};
    test_support::temp_folder scratch;
    const std::string path = scratch / "in.jpg";
    write_file(path, jpeg);
    return run_process(*djpeg, {"-outfile", "/dev/null", path}).output;
}

// The first copy of `jpeg` with one bit flipped in the data of its first or second scan, from
// the end of that scan back, that djpeg reports as extraneous bytes before the next marker (the
// decoder lost step at the flip and finished the scan early) and that the JPEG library, reading
// as the engine does, lets through: the bytes left over were still in its bit reader when the
// scan ended.
std::optional<bytes> flip_leaving_bytes_over(const bytes& jpeg) {
    constexpr int marker_sos = 0xDA;
    constexpr std::uint8_t flipped_bit = 0x80;
    constexpr int scans_tried = 2;
    int scan = 0;
    for (const jpeg_test::marker_place& place : jpeg_test::walk_markers(jpeg)) {
        if (place.code != marker_sos || scan++ == scans_tried) continue;
        const std::size_t data_start = place.start + 2 + ((std::size_t {jpeg[place.start + 2]} << 8) | jpeg[place.start + 3]);
        for (std::size_t at = place.end; at-- > data_start;) {
            if (jpeg[at] == 0xFF || (at > data_start && jpeg[at - 1] == 0xFF)) continue;  // keep the byte stuffing
            bytes damaged = jpeg;
            damaged[at] ^= flipped_bit;
            if (!jpeg_test::library_reads_without_damage(damaged)) continue;
            const std::string warnings = djpeg_warnings(damaged);
            if (warnings.starts_with("Corrupt JPEG data:") && warnings.find(" extraneous bytes before marker 0x") != std::string::npos) {
                return damaged;
            }
        }
    }
    return std::nullopt;
}

// What a walk over the markers of `jpeg` finds: the frame's code, the number of scans, and
// whether a Huffman table segment stands between the first two scans.
struct scan_layout {
    int frame_code = 0;
    int scans = 0;
    bool table_between_first_scans = false;
};
scan_layout layout_of(const bytes& jpeg) {
    scan_layout layout;
    for (const jpeg_test::marker_place& place : jpeg_test::walk_markers(jpeg)) {
        if (place.code >= 0xC0 && place.code <= 0xC2 && layout.frame_code == 0) layout.frame_code = place.code;
        if (place.code == 0xDA) ++layout.scans;
        if (place.code == 0xC4 && layout.scans == 1) layout.table_between_first_scans = true;
    }
    return layout;
}

// A damaged file beside its sound twin: every road must fail the first and leave it as it is,
// and rewrite the second (or, in a preview, show it).
struct damage_case {
    std::string name;
    bytes sound;
    bytes damaged;
};

// Such files fail on every road: rewritten clean with exit 0, the damage would be made permanent.
// The bad Huffman code: the library takes a code that no table holds for a zero without a warning
// whenever it has the whole file buffered. The non-interleaved scans: the bytes a scan leaves over
// after a flipped bit sit in the decoder's bit reader when the scan ends, and are dropped there
// unreported (djpeg, reading differently, reports them).
TEST_F(jpeg_engine, fails_damaged_scan_data_on_every_road) {
    const std::string exchange = folder / "exchange";
    std::filesystem::create_directory(exchange);
    process_options options;
    options.environment.emplace_back("LOCALAPPDATA", exchange);
    const std::vector<std::string> roads[] = {
        {}, {"-l"}, {"-q=80"}, {"-jpg-s2"}, {"-strip"}, {"-l", "-strip"}, {"-rotate"}, {"-q=80", "-resize=100"},
        {"-preview"}, {"-preview", "-l"},
    };
    // A comment that every road but "keep all" drops, so that a rewrite is always smaller, and
    // an orientation for "-rotate" to apply.
    const std::vector<bytes> segments = {jpeg_test::segment(0xE1, jpeg_test::exif_data(6)),
                                         jpeg_test::segment(0xFE, bytes(300, 'c'))};
    auto with_segments = [&](const bytes& jpeg) { return jpeg_test::insert_segments(jpeg, segments); };

    const bytes non_interleaved = with_segments(jpeg_test::make_non_interleaved_jpeg());
    const scan_layout layout = layout_of(non_interleaved);
    ASSERT_TRUE(layout.frame_code == 0xC0 || layout.frame_code == 0xC1);
    ASSERT_EQ(layout.scans, 3);
    ASSERT_TRUE(layout.table_between_first_scans);
    const std::optional<bytes> left_over = flip_leaving_bytes_over(non_interleaved);
    ASSERT_TRUE(left_over.has_value()) << "no flip in the first two scans leaves bytes over unreported";

    const damage_case cases[] = {
        {"grey, bad Huffman code", with_segments(jpeg_test::make_flat_grey_jpeg(1, false)),
         with_segments(jpeg_test::make_flat_grey_jpeg(1, true))},
        {"colour, bad Huffman code", with_segments(jpeg_test::make_flat_grey_jpeg(3, false)),
         with_segments(jpeg_test::make_flat_grey_jpeg(3, true))},
        {"non-interleaved scans, bytes left over", non_interleaved, *left_over},
    };
    for (const damage_case& c : cases) {
        EXPECT_EQ(djpeg_warnings(c.sound), "") << c.name;
        for (bool damaged : {true, false}) {
            const bytes& source = damaged ? c.damaged : c.sound;
            for (const std::vector<std::string>& road : roads) {
                const std::string name = c.name + (damaged ? ", damaged" : ", sound") + ":" +
                                         (road.empty() ? std::string(" default") : " " + road.front()) +
                                         (road.size() > 1 ? " " + road[1] : std::string());
                const bool preview = !road.empty() && road.front() == "-preview";
                std::filesystem::remove_all(exchange);
                std::filesystem::create_directory(exchange);
                const std::string path = folder / "damaged.jpg";
                write_file(path, source);
                std::vector<std::string> args = road;
                args.insert(args.end(), {"--", path});
                EXPECT_EQ(run_core(args, options), damaged ? 2 : 0) << name;
                const bytes after = read_file(path);
                if (damaged || preview) {
                    EXPECT_TRUE(after == source) << name;
                } else {
                    EXPECT_LT(after.size(), source.size()) << name;
                }
                EXPECT_EQ(std::filesystem::exists(exchange + "/temp-result-jpg.jpg"), preview && !damaged) << name;
            }
        }
    }
}

// -strip strips a CMYK file as the default level does: it is not refused (exit 2) and left with
// every tag that the default level strips.
TEST_F(jpeg_engine, strips_cmyk_as_the_default_level_does) {
    const bytes cmyk = jpeg_test::make_cmyk_jpeg(48, 32, jpeg_test::cmyk_coding::ycck);
    const std::string stripped = folder / "stripped.jpg", plain = folder / "plain.jpg";
    write_file(stripped, cmyk);
    write_file(plain, cmyk);
    const std::string pixels_before = djpeg_pixels(stripped);
    EXPECT_EQ(run_core({"-q", "-strip", stripped}), 0);
    EXPECT_EQ(run_core({plain}), 0);
    // An upright file holds nothing that either level would keep and the other drop.
    EXPECT_LT(read_file(stripped).size(), cmyk.size());
    EXPECT_EQ(read_file(stripped), read_file(plain));
    EXPECT_EQ(djpeg_pixels(stripped), pixels_before);
}

TEST_F(jpeg_engine, previews_into_the_exchange_folder_only) {
    std::string path = folder / "photo.jpg";
    bytes before = photo(90);
    write_file(path, before);
    process_options options;
    options.environment.emplace_back("LOCALAPPDATA", folder.path());
    EXPECT_EQ(run_core({"-preview", "-lossless", path}, options), 0);
    EXPECT_EQ(read_file(path), before);
    std::string result = folder / "temp-result-jpg.jpg";
    ASSERT_TRUE(std::filesystem::exists(result));
    EXPECT_EQ(djpeg_pixels(result), djpeg_pixels(path));
}

}  // namespace
