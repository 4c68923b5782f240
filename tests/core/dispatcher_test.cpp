// The per-file dispatcher, in process, with recording pipelines in place of the real ones.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <new>
#include <string>

#include "core/engine/dispatcher.h"
#include "core/records/image_context.h"
#include "platform/platform.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::bytes;
using test_support::read_file;
using test_support::temp_folder;
using test_support::write_file;

// none means no pipeline was called for the file.
enum class routed { none, png, jpeg };

// What the last pipeline call saw, and what the next one does.
struct pipeline_probe {
    routed route = routed::none;
    image_context ctx {};
    std::uint8_t error_to_leave = 0;
    bool throw_bad_alloc = false;
    std::size_t shrink_to = 0;  // rewrite the file with this many bytes when not 0
};
// The pipelines are plain function pointers with no context argument, so they share this global
// probe. Each test resets it before a run.
pipeline_probe probe;

// The context is copied before anything else, so the test sees it exactly as the dispatcher built
// it. The throw comes before any rewrite, so a failing run leaves the file untouched.
void fake_pipeline(routed route, const char* path, image_context* ctx) {
    probe.route = route;
    probe.ctx = *ctx;
    if (probe.throw_bad_alloc) throw std::bad_alloc();
    if (probe.shrink_to != 0) {
        bytes data = read_file(path);
        data.resize(probe.shrink_to);
        write_file(path, data);
    }
    ctx->error = probe.error_to_leave;
}

void fake_png(const char* path, image_context* ctx) { fake_pipeline(routed::png, path, ctx); }
void fake_jpeg(const char* path, image_context* ctx) { fake_pipeline(routed::jpeg, path, ctx); }
// The table lists the PNG pipeline first, then the JPEG one.
constexpr pipeline_table fakes {fake_png, fake_jpeg};

// Pads the given leading bytes with 0x55 up to size. A 5-byte head with size 100 gives 5 signature
// bytes and 95 filler bytes.
bytes with_signature(std::initializer_list<std::uint8_t> head, std::size_t size) {
    bytes data(head);
    data.resize(size, 0x55);
    return data;
}

// Every sample is 100 bytes, well above the 37-byte limit tested below, so only the name and the
// signature decide these cases.
const bytes png_bytes = with_signature({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, 100);
const bytes jpeg_bytes = with_signature({0xFF, 0xD8, 0xFF, 0xE0}, 100);
const bytes riff_bytes = with_signature({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, 100);
const bytes text_bytes = with_signature({'h', 'e', 'l', 'l', 'o'}, 100);

class dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        probe = pipeline_probe {};
        // validate_flags must accept the defaults, or every test would fail for a reason unrelated
        // to dispatch.
        default_flags_init(flags, 4);
        ASSERT_EQ(validate_flags(flags), 0);
    }

    std::uint8_t run(const std::string& path) { return optimize_file(path.c_str(), flags, fakes); }

    temp_folder folder;
    default_flags flags {};
};

// A result of 0 with route none means the file was skipped, not failed. Only text.png fails: its
// name is admitted but its first bytes match no known kind. The fakes write nothing unless asked
// to shrink, so each file must read back unchanged.
TEST_F(dispatcher, name_admits_and_signature_routes) {
    struct row {
        const char* name;
        const bytes* content;
        std::uint8_t result;
        routed route;
    };
    const row rows[] = {
        {"a.png", &png_bytes, 0, routed::png},
        {"a.PNG", &png_bytes, 0, routed::png},
        {"a.jpg", &jpeg_bytes, 0, routed::jpeg},
        {"a.JPG", &jpeg_bytes, 0, routed::jpeg},
        {"a.jpeg", &jpeg_bytes, 0, routed::jpeg},
        {"a.JPEG", &jpeg_bytes, 0, routed::jpeg},
        // The name only admits; the first bytes decide the kind.
        {"jpeg-inside.png", &jpeg_bytes, 0, routed::jpeg},
        {"png-inside.jpg", &png_bytes, 0, routed::png},
        {"riff-inside.png", &riff_bytes, 0, routed::none},
        {"a.webp", &riff_bytes, 0, routed::none},
        {"a.WEBP", &riff_bytes, 0, routed::none},
        {"text.png", &text_bytes, 1, routed::none},
        // Extensions are compared case-sensitively; these are skipped without a failure.
        {"a.Png", &png_bytes, 0, routed::none},
        {"a.Jpg", &jpeg_bytes, 0, routed::none},
        {"a.Jpeg", &jpeg_bytes, 0, routed::none},
        {"a.gif", &png_bytes, 0, routed::none},
        {"noextension", &png_bytes, 0, routed::none},
        {"a.png.bak", &png_bytes, 0, routed::none},
    };
    for (const row& r : rows) {
        // The probe is reset for each row, so a route left over from an earlier row cannot pass as
        // this row's.
        probe = pipeline_probe {};
        std::string path = folder / r.name;
        write_file(path, *r.content);
        EXPECT_EQ(run(path), r.result) << r.name;
        EXPECT_EQ(probe.route, r.route) << r.name;
        EXPECT_EQ(read_file(path), *r.content) << r.name;
    }
}

// The path shots.d/picture has no dot in its file name, so the dot in the folder name is taken as
// the extension. That extension is not admitted, and the file is skipped with 0 even though it
// holds PNG bytes.
TEST_F(dispatcher, a_dot_only_in_a_folder_name_is_taken_as_the_extension) {
    std::string sub = folder / "shots.d";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    std::string path = sub + "/picture";
    write_file(path, png_bytes);
    EXPECT_EQ(run(path), 0);
    EXPECT_EQ(probe.route, routed::none);
}

TEST_F(dispatcher, files_of_37_bytes_or_less_are_refused) {
    struct row {
        std::size_t size;
        std::uint8_t result;
        routed route;
    };
    // These rows mark the boundary: 3 and 37 bytes fail with 1, and 38 bytes is routed to the PNG
    // pipeline.
    const row rows[] = {{3, 1, routed::none}, {37, 1, routed::none}, {38, 0, routed::png}};
    for (const row& r : rows) {
        probe = pipeline_probe {};
        std::string path = folder / ("small" + std::to_string(r.size) + ".png");
        bytes data = png_bytes;
        // Truncating png_bytes keeps the PNG signature whenever the size is at least 8, so only
        // the size differs between rows.
        data.resize(r.size);
        write_file(path, data);
        EXPECT_EQ(run(path), r.result) << r.size;
        EXPECT_EQ(probe.route, r.route) << r.size;
    }
}

// The name passes the extension test, but a folder does not pass the size test, so the result is 1
// and no pipeline runs.
TEST_F(dispatcher, a_folder_named_like_an_image_fails_the_size_test) {
    std::string path = folder / "shots.png";
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    EXPECT_EQ(run(path), 1);
    EXPECT_EQ(probe.route, routed::none);
}

TEST_F(dispatcher, missing_file_is_refused) {
    EXPECT_EQ(run(folder / "missing.png"), 1);
    EXPECT_EQ(probe.route, routed::none);
}

// With both kinds switched off, both files return 0 and neither pipeline is called.
TEST_F(dispatcher, switched_off_kinds_are_only_measured) {
    std::string png = folder / "a.png";
    std::string jpg = folder / "a.jpg";
    write_file(png, png_bytes);
    write_file(jpg, jpeg_bytes);
    flags.png_enabled = false;
    flags.jpeg_enabled = false;
    EXPECT_EQ(run(png), 0);
    EXPECT_EQ(run(jpg), 0);
    EXPECT_EQ(probe.route, routed::none);
}

// Every row returns 0. A refused combination shows up only as route none. No alpha combined with a
// resize target is refused for PNG but passed to the JPEG pipeline. Lossless with sRGB, and
// lossless with a resize target, are refused for both kinds.
TEST_F(dispatcher, option_rule_refuses_without_running_a_pipeline) {
    struct row {
        const char* name;
        const bytes* content;
        bool lossless;
        bool no_alpha;
        bool to_srgb;
        std::uint16_t resize;
        routed route;
    };
    const row rows[] = {
        {"a.png", &png_bytes, false, true, false, 300, routed::none},   // -noalpha with -resize=
        {"a.jpg", &jpeg_bytes, false, true, false, 300, routed::jpeg},  // allowed for JPEG
        {"b.png", &png_bytes, true, false, true, 0, routed::none},      // -lossless with -srgb
        {"b.jpg", &jpeg_bytes, true, false, true, 0, routed::none},
        {"c.png", &png_bytes, true, false, false, 300, routed::none},   // -lossless with -resize=
        {"c.jpg", &jpeg_bytes, true, false, false, 300, routed::none},
        {"d.png", &png_bytes, true, false, false, 0, routed::png},
    };
    for (const row& r : rows) {
        probe = pipeline_probe {};
        // Each row works on a copy, so one row's options never carry into the next.
        default_flags f = flags;
        f.lossless = r.lossless;
        f.no_alpha = r.no_alpha;
        f.to_srgb = r.to_srgb;
        f.resize_target = r.resize;
        std::string path = folder / r.name;
        write_file(path, *r.content);
        EXPECT_EQ(optimize_file(path.c_str(), f, fakes), 0) << r.name;
        EXPECT_EQ(probe.route, r.route) << r.name;
    }
}

// Both input_size and output_size start at the file's size, png_level is copied from the flags,
// and the lossless flag becomes mode_lossless.
TEST_F(dispatcher, context_starts_from_the_flags_and_the_file_size) {
    std::string path = folder / "a.png";
    write_file(path, png_bytes);
    flags.png_level = 2;
    flags.lossless = true;
    ASSERT_EQ(run(path), 0);
    EXPECT_EQ(probe.ctx.input_size, png_bytes.size());
    EXPECT_EQ(probe.ctx.output_size, png_bytes.size());
    EXPECT_EQ(probe.ctx.png_level, 2);
    EXPECT_EQ(probe.ctx.mode, mode_lossless);
}

// Whatever error byte the pipeline leaves in the context becomes the file's result, for PNG and
// JPEG alike.
TEST_F(dispatcher, pipeline_error_byte_is_the_result) {
    std::string path = folder / "a.png";
    write_file(path, png_bytes);
    probe.error_to_leave = 77;
    EXPECT_EQ(run(path), 77);
    probe.error_to_leave = 2;
    std::string jpg = folder / "a.jpg";
    write_file(jpg, jpeg_bytes);
    EXPECT_EQ(run(jpg), 2);
}

// A bad_alloc thrown inside the pipeline fails only this file with 1 and leaves its bytes as they
// were. The next run on the same file succeeds again.
TEST_F(dispatcher, exception_inside_a_pipeline_fails_only_that_file) {
    std::string path = folder / "a.png";
    write_file(path, png_bytes);
    probe.throw_bad_alloc = true;
    EXPECT_EQ(run(path), 1);
    EXPECT_EQ(read_file(path), png_bytes);
    probe.throw_bad_alloc = false;
    EXPECT_EQ(run(path), 0);
}

TEST_F(dispatcher, notime_keeps_the_modification_time_of_a_file_that_got_smaller) {
    struct row {
        bool keep_mtime;
        std::size_t shrink_to;  // 0: the pipeline leaves the file alone
        bool time_kept;
    };
    // Rows: with keep_mtime, a file shrunk to 60 bytes keeps its old time; without keep_mtime it
    // gets a new one. A file the pipeline never rewrites keeps its time either way.
    const row rows[] = {{true, 60, true}, {false, 60, false}, {true, 0, true}};
    // A fixed past time with non-zero nanoseconds, so the check below compares both parts.
    const platform::file_time old_time {1'500'000'000, 123'456'789};
    for (const row& r : rows) {
        std::string path = folder / "timed.png";
        write_file(path, png_bytes);
        ASSERT_TRUE(platform::restore_mtime(path.c_str(), old_time));
        // The probe is reset after the file is written and its time set back, so every row starts
        // from the same state.
        probe = pipeline_probe {};
        probe.shrink_to = r.shrink_to;
        flags.keep_mtime = r.keep_mtime;
        ASSERT_EQ(run(path), 0);
        auto now = platform::file_mtime(path.c_str());
        ASSERT_TRUE(now.has_value());
        // The old time counts as kept only if both seconds and nanoseconds match exactly.
        bool kept = now->seconds == old_time.seconds && now->nanoseconds == old_time.nanoseconds;
        EXPECT_EQ(kept, r.time_kept) << "keep " << r.keep_mtime << " shrink " << r.shrink_to;
        if (r.keep_mtime && r.shrink_to != 0) {
            // The access time becomes the time of the run.
            struct stat st {};
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_GT(st.st_atim.tv_sec, old_time.seconds);
        }
    }
}

}  // namespace
