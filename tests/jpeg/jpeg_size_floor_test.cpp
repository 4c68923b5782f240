// The floors under Huffman codings against real codings of the same coefficients: jpegtran's
// sequential ones with optimised and with standard tables and its progressive one, and the
// engine's own progressive transcodes (level 2, and level 4 with its scan search). A floor may
// never lie above a coding of its kind (a transcode that would have been of use would be given
// up); it must lie close enough below to be of use (a count that missed coefficients would fall
// short).
#include "core/jpg/jpeg_size_floor.h"

#include <gtest/gtest.h>

#include <limits>

#include <array>
#include <csetjmp>

#include "core/jpg/jpeg_error.h"
#include "core/jpg/jpeg_memory_source.h"
#include "core/jpg/jpeg_transcode.h"
#include "core/jpg/jpeg_verify.h"
#include "tests/jpeg/jpeg_fixtures.h"

namespace {

using jpeg_test::bytes;
using jpeg_test::picture;

constexpr int marker_sos = 0xDA;

struct floor_session {
    jpeg_error_trap trap;
    jpeg_decompress_struct decompressor;
};

// Whether a coding of `coding`'s kind of the coefficients of `jpeg` takes `size` bytes or more,
// by the floor; nothing when the file cannot be read.
std::optional<bool> floor_reaches(floor_session* s, const bytes* jpeg, jpeg_coding coding, std::uint64_t size) {
    j_decompress_ptr d = &s->decompressor;
    if (setjmp(s->trap.jump) != 0) return std::nullopt;
    jpeg_create_decompress(d);
    install_memory_source(d, jpeg->data(), jpeg->size());
    jpeg_read_header(d, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(d);
    check_coefficient_range(d, coefficients);
    return jpeg_coding_reaches(d, coefficients, coding, size);
}

std::optional<bool> reaches(const bytes& jpeg, jpeg_coding coding, std::uint64_t size) {
    floor_session session {};
    session.decompressor.err = arm_jpeg_error_trap(session.trap);
    const std::optional<bool> reached = floor_reaches(&session, &jpeg, coding, size);
    jpeg_destroy_decompress(&session.decompressor);
    return reached;
}

// The entropy-coded bytes of a file: from the end of each scan header to the marker that ends
// the scan.
std::size_t scan_data_size(const bytes& jpeg) {
    std::size_t size = 0;
    for (const jpeg_test::marker_place& place : jpeg_test::walk_markers(jpeg)) {
        if (place.code != marker_sos) continue;
        const std::size_t header = 2 + ((std::size_t {jpeg[place.start + 2]} << 8) | jpeg[place.start + 3]);
        size += place.end - place.start - header;
    }
    return size;
}

// The engine's own transcode of `jpeg` at `level`, whatever its size.
bytes engine_transcode(const bytes& jpeg, std::uint8_t level) {
    default_flags flags = jpeg_test::engine_flags();
    flags.lossless = true;
    flags.jpeg_level = level;
    flags.strip_level = strip_all;
    image_context ctx = jpeg_test::context_for(flags, jpeg.size());
    ctx.grey = false;  // as the probe finds a colour picture: no grey conversion
    std::vector<std::uint8_t> file;
    (void)transcode_jpeg_bytes(jpeg, std::numeric_limits<std::size_t>::max(), &ctx, file);
    return file;
}

// Thin stripes: long runs of zeros between coefficients far down the zig-zag order.
bytes stripes_ppm(unsigned width, unsigned height) {
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    bytes ppm(header.begin(), header.end());
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const std::uint8_t v = (x / 3 + y / 5) % 7 != 0 ? 250 : 20;
            ppm.insert(ppm.end(), {v, v, static_cast<std::uint8_t>(v / 2 + 40)});
        }
    }
    return ppm;
}

TEST(jpeg_size_floor, lies_below_every_coding_of_its_kind_and_close_to_it) {
    REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
    REQUIRE_TOOL("jpegtran", "libjpeg-turbo-progs");
    const bytes photo = jpeg_test::make_ppm(160, 120, picture::colour);
    // The sequential floor comes to 91-96% of the optimised sequential coding's scan data on
    // these pictures (the rest is the DC differences, the entropy's distance to whole-bit codes,
    // byte stuffing); the floor under any coding to 48-68% of the searched progressive one (its
    // symbols take some three bits where the floor counts one).
    constexpr std::size_t least_sequential_percent = 85;
    constexpr std::size_t least_any_percent = 40;
    const struct {
        const char* name;
        bytes source;
    } cases[] = {
        {"photo, 4:2:0, quality 90", jpeg_test::run_cjpeg(photo, {"-quality", "90"})},
        {"photo, 4:4:4, quality 100", jpeg_test::run_cjpeg(photo, {"-quality", "100", "-sample", "1x1"})},
        {"photo, progressive, quality 75", jpeg_test::run_cjpeg(photo, {"-quality", "75", "-progressive"})},
        {"grey photo, quality 60", jpeg_test::run_cjpeg(jpeg_test::make_ppm(160, 120, picture::grey), {"-quality", "60", "-grayscale"})},
        {"stripes, 4:4:4, quality 95", jpeg_test::run_cjpeg(stripes_ppm(160, 120), {"-quality", "95", "-sample", "1x1"})},
        {"stripes, restart every row", jpeg_test::run_cjpeg(stripes_ppm(160, 120), {"-quality", "85", "-restart", "1"})},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.source.empty()) << c.name;
        const bytes optimised = jpeg_test::run_jpegtran(c.source, {"-optimize"});
        const bytes searched = engine_transcode(c.source, 4);
        const struct {
            const char* name;
            bytes file;
            bool progressive;
        } codings[] = {
            {"optimised", optimised, false},
            {"standard tables", jpeg_test::run_jpegtran(c.source, {}), false},
            {"progressive", jpeg_test::run_jpegtran(c.source, {"-progressive"}), true},
            {"level 2", engine_transcode(c.source, 2), true},
            {"level 4", searched, true},
        };
        for (const auto& coding : codings) {
            ASSERT_EQ(jpeg_test::is_progressive(coding.file), coding.progressive) << c.name << ", " << coding.name;
            const std::size_t scan_data = scan_data_size(coding.file);
            ASSERT_NE(scan_data, 0u) << c.name << ", " << coding.name;
            for (jpeg_coding kind : {jpeg_coding::sequential, jpeg_coding::any}) {
                if (coding.progressive && kind == jpeg_coding::sequential) continue;
                EXPECT_EQ(reaches(c.source, kind, scan_data + 1), false)
                    << c.name << ", " << coding.name << ": above a coding of " << scan_data;
            }
        }
        const std::size_t best = scan_data_size(optimised);
        EXPECT_EQ(reaches(c.source, jpeg_coding::sequential, best * least_sequential_percent / 100), true)
            << c.name << ": below " << least_sequential_percent << "% of " << best;
        const std::size_t searched_size = scan_data_size(searched);
        EXPECT_EQ(reaches(c.source, jpeg_coding::any, searched_size * least_any_percent / 100), true)
            << c.name << ": below " << least_any_percent << "% of " << searched_size;
    }
}

}  // namespace
