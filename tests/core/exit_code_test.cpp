// The engine run as a real process: its exit codes, its silence, its console title, and the
// files it must leave alone.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/file_bytes.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::bytes;
using test_support::process_options;
using test_support::process_result;
using test_support::read_file;
using test_support::run_process;
using test_support::temp_folder;
using test_support::write_file;

// The exact bytes the engine must print when it sets the console title: an OSC 0 escape sequence,
// which sets the terminal window title, ended by BEL. The title test compares the whole output
// against this string, so any other byte printed beside it fails.
const std::string title_sequence = "\033]0;(0%) - dravo\a";

// Writes the value in big-endian order, most significant byte first, as PNG stores integers: 16
// becomes 00 00 00 10.
void append_u32(bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Builds one PNG chunk: the data length (not counting type or CRC), the four type bytes, the data,
// then a CRC-32 over type and data together. Exactly four bytes are read from type.
void append_chunk(bytes& out, const char* type, const bytes& data) {
    append_u32(out, static_cast<std::uint32_t>(data.size()));
    bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    append_u32(out, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// A small valid 8-bit RGB PNG with a gradient.
bytes valid_png() {
    // A side of 16 keeps x * 16 and y * 16 within a byte, at most 240.
    constexpr std::uint32_t side = 16;
    bytes raw;
    for (std::uint32_t y = 0; y < side; ++y) {
        // Each scanline opens with filter type 0 (none), so the raw stream is 16 × (1 + 16 × 3) =
        // 784 bytes.
        raw.push_back(0);
        for (std::uint32_t x = 0; x < side; ++x) {
            raw.push_back(static_cast<std::uint8_t>(x * 16));
            raw.push_back(static_cast<std::uint8_t>(y * 16));
            raw.push_back(static_cast<std::uint8_t>(128));
        }
    }
    // compressBound gives the worst-case output size, and compress2 rewrites packed_size with the
    // real length at level 1, which the resize below keeps.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    bytes packed(packed_size);
    compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 1);
    packed.resize(packed_size);

    // The eight-byte PNG signature.
    bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    bytes ihdr;
    append_u32(ihdr, side);
    append_u32(ihdr, side);
    // Bit depth 8, colour type 2 (RGB), then compression, filter and interlace methods all 0.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    append_chunk(png, "IHDR", ihdr);
    append_chunk(png, "IDAT", packed);
    // IEND carries no data: a zero length and the CRC of the type bytes alone.
    append_chunk(png, "IEND", {});
    return png;
}

// Members initialise in declaration order, so folder must stay first: every path below is built
// from it. missing is never written, so it names a path that does not exist.
struct fixture_files {
    temp_folder folder;
    std::string good = folder / "good.png";
    std::string small = folder / "small.png";
    std::string jpg = folder / "photo.jpg";
    std::string missing = folder / "missing.png";
    bytes good_bytes = valid_png();
    // A fixed time with a non-zero nanosecond part, so good_untouched also catches a rewrite that
    // keeps the seconds but loses sub-second precision.
    platform::file_time good_time {1'400'000'000, 987'654'321};

    // The time is set after the write, because writing the file would set its time to now.
    fixture_files() {
        write_file(good, good_bytes);
        (void)platform::restore_mtime(good.c_str(), good_time);
        bytes tiny = good_bytes;
        // 37 bytes are the 8-byte signature, the 25-byte IHDR chunk and the 4-byte length field of
        // IDAT, so the copy stops before any image data.
        tiny.resize(37);
        write_file(small, tiny);
        // The JPEG start-of-image marker FF D8 followed by an APP0 marker, padded with zeros to
        // 200 bytes.
        bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
        jpeg.resize(200, 0);
        write_file(jpg, jpeg);
    }

    // Replaces the placeholders @good, @small, @jpg and @missing by the fixture paths.
    std::vector<std::string> expand(const std::vector<std::string>& args) const {
        // Any argument other than the four placeholders passes through unchanged, and the order is
        // kept.
        std::vector<std::string> out;
        for (const std::string& a : args) {
            if (a == "@good") out.push_back(good);
            else if (a == "@small") out.push_back(small);
            else if (a == "@jpg") out.push_back(jpg);
            else if (a == "@missing") out.push_back(missing);
            else out.push_back(a);
        }
        return out;
    }

    // False when file_mtime yields nothing, when any byte differs, or when either part of the time
    // differs.
    bool good_untouched() const {
        auto t = platform::file_mtime(good.c_str());
        return read_file(good) == good_bytes && t && t->seconds == good_time.seconds &&
               t->nanoseconds == good_time.nanoseconds;
    }
};

// Runs the binary named by CORE_BINARY. terminal chooses whether the engine sees a terminal, which
// the title test needs.
process_result run_core(const std::vector<std::string>& args, bool terminal = false) {
    process_options options;
    options.terminal = terminal;
    return run_process(CORE_BINARY, args, options);
}

struct exit_row {
    const char* what;
    std::vector<std::string> args;
    int exit_code;
    bool untouched;  // the good file keeps its bytes and its time
};

// In these rows a rejected switch or switch combination expects 2, and a path that fails expects
// 1. Rows whose run rewrites good.png set untouched to false. The noalpha-with-resize pair differs
// only in -q, yet expects 2 when verbose and 0 when quiet.
TEST(core_process, exit_codes) {
    const exit_row rows[] = {
        {"no arguments", {}, 0, true},
        {"quiet alone: no input, quiet", {"-q"}, 0, true},
        {"level alone: no input, verbose", {"-png-s4"}, 1, true},
        {"file then help", {"@good", "-help"}, 0, true},
        {"short help", {"-h", "@good"}, 0, true},
        {"unknown switch then help", {"-bogus", "-help", "@good"}, 2, true},
        {"unknown switch alone", {"-x"}, 2, true},
        {"quality then lossless", {"-q=80", "-lossless", "@good"}, 2, true},
        {"lossless then quality", {"-lossless", "-q=80", "@good"}, 2, true},
        {"short lossless with quality", {"-l", "-q=80", "@good"}, 2, true},
        {"lossless alone", {"-lossless", "@good"}, 0, false},
        {"quality 0", {"-q=0", "@good"}, 2, true},
        {"quality 101", {"-q=101", "@good"}, 2, true},
        {"quality without digits", {"-q=abc", "@good"}, 2, true},
        {"quality overflowing 32 bits", {"-q=4294967376", "@good"}, 2, true},
        {"resize 23", {"-resize=23", "@good"}, 2, true},
        {"resize 4097", {"-resize=4097", "@good"}, 2, true},
        {"process 5", {"-process=5", "@good"}, 2, true},
        {"invalid value then a valid one", {"-q=0", "-process=3", "@good"}, 2, true},
        {"quality 1", {"-q=1", "@good"}, 0, false},
        {"quality 100", {"-q=100", "@good"}, 0, false},
        {"quality with trailing text", {"-q=80x", "@good"}, 0, false},
        {"resize bounds", {"-resize=24", "-resize=4096", "@good"}, 0, false},
        {"background process level", {"-process=0", "@good"}, 0, false},
        {"missing path beside a good file", {"@missing", "@good"}, 1, false},
        {"missing path beside a good file, quiet", {"-q", "@missing", "@good"}, 1, false},
        {"empty argument", {""}, 1, true},
        {"refused small file", {"@small"}, 1, true},
        {"refused small file, quiet", {"-quiet", "@small"}, 1, true},
        {"noalpha with resize refuses a PNG", {"-noalpha", "-resize=100", "@good"}, 2, true},
        {"noalpha with resize, quiet", {"-q", "-noalpha", "-resize=100", "@good"}, 0, true},
        {"lossless with srgb refuses a PNG", {"-lossless", "-srgb", "@good"}, 2, true},
        {"lossless with srgb refuses a JPEG", {"-lossless", "-srgb", "@jpg"}, 2, true},
        {"PNG switched off", {"-no-png", "@good"}, 0, true},
    };
    // A fresh fixture for each row, so a row that rewrites good.png cannot change the input or the
    // expected time of later rows.
    for (const exit_row& r : rows) {
        fixture_files files;
        process_result result = run_core(files.expand(r.args));
        EXPECT_EQ(result.exit_code, r.exit_code) << r.what;
        // Without a terminal, every row must print nothing at all, whatever its exit code.
        EXPECT_EQ(result.output, "") << r.what << ": core prints nothing";
        // Rows that rewrite the file are not checked.
        if (r.untouched) {
            EXPECT_TRUE(files.good_untouched()) << r.what;
        }
    }
}

// With a terminal attached, the whole output must be either exactly one title sequence or nothing.
// The rows show it appearing for a level switch with no input, but not with -q, a missing path or
// a rejected switch.
TEST(core_process, console_title_is_set_once_when_verbose_and_every_path_is_good) {
    struct row {
        const char* what;
        std::vector<std::string> args;
        bool title;
    };
    const row rows[] = {
        {"no arguments", {}, false},
        {"level alone", {"-png-s4"}, true},
        {"one good file", {"@good"}, true},
        {"quiet", {"-q", "@good"}, false},
        {"missing path", {"@good", "@missing"}, false},
        {"invalid switch", {"-q=0", "@good"}, false},
    };
    for (const row& r : rows) {
        fixture_files files;
        // The second argument attaches a terminal.
        process_result result = run_core(files.expand(r.args), true);
        EXPECT_EQ(result.output, r.title ? title_sequence : "") << r.what;
    }
}

// Mode 0444 removes write permission, so the engine must fail on good.png without changing its
// bytes or time.
TEST(core_process, unwritable_file_is_refused_and_left_alone) {
    fixture_files files;
    ASSERT_EQ(chmod(files.good.c_str(), 0444), 0);
    process_options options;
    std::string engine = CORE_BINARY;
    if (geteuid() == 0) {
        // Root may write any file: run the engine as the unprivileged user "nobody", who can
        // read the folder and the file but not write it. The build tree may be out of that
        // user's reach, so the engine runs from a copy beside the file.
        constexpr unsigned nobody = 65534;
        options.run_as_uid = nobody;
        options.run_as_gid = nobody;
        // 0755 lets the unprivileged user enter and list the folder.
        ASSERT_EQ(chmod(files.folder.path().c_str(), 0755), 0);
        engine = files.folder / "core-copy";
        // The copy needs 0755 in the next step, so the unprivileged user can execute it.
        write_file(engine, read_file(CORE_BINARY));
        ASSERT_EQ(chmod(engine.c_str(), 0755), 0);
    }
    process_result result = run_process(engine, {files.good}, options);
    // Exit codes 126 and 127 are taken to mean the engine never ran, so the test is skipped rather
    // than failed.
    if (result.exit_code == 126 || result.exit_code == 127) {
        GTEST_SKIP() << "cannot run the engine as an unprivileged user here";
    }
    // Both the verbose and the quiet run must exit 1 and leave the file as it was.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(files.good_untouched());
    process_result quiet = run_process(engine, {"-q", files.good}, options);
    EXPECT_EQ(quiet.exit_code, 1);
    EXPECT_TRUE(files.good_untouched());
}

TEST(core_process, folder_argument_runs_every_entry) {
    fixture_files files;
    // The folder holds good.png, small.png (refused) and a sub-folder named like an image,
    // which fails the size test.
    ASSERT_EQ(unlink(files.jpg.c_str()), 0);
    // A folder whose name ends in .png.
    ASSERT_EQ(mkdir((files.folder / "album.png").c_str(), 0755), 0);
    // The folder is the only argument, and its failing entries must make both runs exit 1.
    process_result verbose = run_core({files.folder.path()});
    EXPECT_EQ(verbose.exit_code, 1);
    process_result quiet = run_core({"-q", files.folder.path()});
    EXPECT_EQ(quiet.exit_code, 1);
}

}  // namespace
