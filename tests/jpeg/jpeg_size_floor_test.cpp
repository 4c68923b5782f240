// The floor under a sequential Huffman coding against real codings of the same coefficients:
// jpegtran's, with optimised and with standard tables. The floor may never lie above one (a
// transcode that would have been of use would be given up); it must lie close enough below to
// be of use (a count that missed coefficients would fall short).
#include "core/jpg/jpeg_size_floor.h"

#include <gtest/gtest.h>

#include <array>
#include <csetjmp>

#include "core/jpg/jpeg_error.h"
#include "core/jpg/jpeg_memory_source.h"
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

// Whether a sequential coding of the coefficients of `jpeg` takes `bytes` bytes or more, by the
// floor; nothing when the file cannot be read.
std::optional<bool> floor_reaches(floor_session* s, const bytes* jpeg, std::uint64_t size) {
    j_decompress_ptr d = &s->decompressor;
    if (setjmp(s->trap.jump) != 0) return std::nullopt;
    jpeg_create_decompress(d);
    install_memory_source(d, jpeg->data(), jpeg->size());
    jpeg_read_header(d, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(d);
    check_coefficient_range(d, coefficients);
    return sequential_coding_reaches(d, coefficients, size);
}

std::optional<bool> reaches(const bytes& jpeg, std::uint64_t size) {
    floor_session session {};
    session.decompressor.err = arm_jpeg_error_trap(session.trap);
    const std::optional<bool> reached = floor_reaches(&session, &jpeg, size);
    jpeg_destroy_decompress(&session.decompressor);
    return reached;
}

// The entropy-coded bytes of a one-scan file: from the end of its scan header to the marker
// that ends the scan.
std::size_t scan_data_size(const bytes& jpeg) {
    std::size_t size = 0;
    int scans = 0;
    for (const jpeg_test::marker_place& place : jpeg_test::walk_markers(jpeg)) {
        if (place.code != marker_sos) continue;
        ++scans;
        const std::size_t header = 2 + ((std::size_t {jpeg[place.start + 2]} << 8) | jpeg[place.start + 3]);
        size = place.end - place.start - header;
    }
    return scans == 1 ? size : 0;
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

TEST(jpeg_size_floor, lies_below_every_sequential_coding_and_close_to_it) {
    REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
    REQUIRE_TOOL("jpegtran", "libjpeg-turbo-progs");
    const bytes photo = jpeg_test::make_ppm(160, 120, picture::colour);
    // The floor comes to 91-96% of the optimised coding's scan data on these pictures; the
    // rest is the DC differences, the entropy's distance to whole-bit codes, byte stuffing.
    constexpr std::size_t least_percent = 85;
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
        const bytes standard = jpeg_test::run_jpegtran(c.source, {});
        for (const bytes* coding : {&optimised, &standard}) {
            ASSERT_FALSE(jpeg_test::is_progressive(*coding)) << c.name;
            const std::size_t scan_data = scan_data_size(*coding);
            ASSERT_NE(scan_data, 0u) << c.name;
            EXPECT_EQ(reaches(c.source, scan_data + 1), false) << c.name << ": above a coding of " << scan_data;
        }
        const std::size_t best = scan_data_size(optimised);
        EXPECT_EQ(reaches(c.source, best * least_percent / 100), true) << c.name << ": below " << least_percent
                                                                         << "% of " << best;
    }
}

}  // namespace
