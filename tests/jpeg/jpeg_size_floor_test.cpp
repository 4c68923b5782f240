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
#include <utility>
#include <vector>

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
        // Tall enough that the count looks at its floor on the way, in every component.
        {"tall photo, 4:2:0, quality 90", jpeg_test::run_cjpeg(jpeg_test::make_ppm(96, 400, picture::colour), {"-quality", "90"})},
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

// The rows of a file's coefficients as the floor reads them, served either as they are or with
// each component's blocks laid out in one row: the same blocks, whose floor is the same, counted
// without a look on the way. Counts the rows read.
struct row_server {
    jvirt_barray_ptr* arrays = nullptr;
    decltype(jpeg_memory_mgr::access_virt_barray) library_access = nullptr;
    std::vector<std::vector<JCOEF>> blocks;  // per component, rows one after another, a block 64 of them
    std::vector<JBLOCKROW> one_row;           // per component, into `blocks`
    std::vector<std::pair<JDIMENSION, JDIMENSION>> stored_size;  // per component: width, height
    bool in_one_row = false;
    std::size_t rows_read = 0;
};

JBLOCKARRAY serve_rows(j_common_ptr c, jvirt_barray_ptr array, JDIMENSION row, JDIMENSION rows, boolean writable) {
    auto* server = static_cast<row_server*>(c->client_data);
    ++server->rows_read;
    if (!server->in_one_row) return server->library_access(c, array, row, rows, writable);
    for (std::size_t ci = 0; ci < server->one_row.size(); ++ci) {
        if (server->arrays[ci] == array) return &server->one_row[ci];
    }
    return nullptr;
}

struct floor_answers {
    std::vector<bool> as_stored;  // per limit
    std::vector<bool> in_one_row;
    std::vector<std::size_t> rows_read;  // as stored, per limit
    std::size_t rows = 0;                // block rows of all components
};

bool answer_limits(floor_session* s, const bytes* jpeg, const std::vector<std::uint64_t>* limits, row_server* server,
                   floor_answers* out) {
    j_decompress_ptr d = &s->decompressor;
    if (setjmp(s->trap.jump) != 0) return false;
    jpeg_create_decompress(d);
    install_memory_source(d, jpeg->data(), jpeg->size());
    jpeg_read_header(d, TRUE);
    server->arrays = jpeg_read_coefficients(d);
    check_coefficient_range(d, server->arrays);
    server->library_access = d->mem->access_virt_barray;
    d->mem->access_virt_barray = serve_rows;
    d->client_data = server;
    for (int ci = 0; ci < d->num_components; ++ci) {
        const jpeg_component_info& component = d->comp_info[ci];
        std::vector<JCOEF>& blocks = server->blocks.emplace_back();
        for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
            JBLOCKARRAY stored = server->library_access(reinterpret_cast<j_common_ptr>(d), server->arrays[ci], row, 1, FALSE);
            blocks.insert(blocks.end(), stored[0][0], stored[0][0] + std::size_t {component.width_in_blocks} * DCTSIZE2);
        }
        out->rows += component.height_in_blocks;
    }
    for (std::vector<JCOEF>& blocks : server->blocks) server->one_row.push_back(reinterpret_cast<JBLOCKROW>(blocks.data()));
    for (const std::uint64_t limit : *limits) {
        server->rows_read = 0;
        out->as_stored.push_back(jpeg_coding_reaches(d, server->arrays, jpeg_coding::sequential, limit));
        out->rows_read.push_back(server->rows_read);
    }
    // One row per component, as wide as all its rows.
    for (int ci = 0; ci < d->num_components; ++ci) {
        jpeg_component_info& component = d->comp_info[ci];
        server->stored_size.emplace_back(component.width_in_blocks, component.height_in_blocks);
        component.width_in_blocks *= component.height_in_blocks;
        component.height_in_blocks = 1;
    }
    server->in_one_row = true;
    for (const std::uint64_t limit : *limits) {
        out->in_one_row.push_back(jpeg_coding_reaches(d, server->arrays, jpeg_coding::sequential, limit));
    }
    server->in_one_row = false;
    for (int ci = 0; ci < d->num_components; ++ci) {
        d->comp_info[ci].width_in_blocks = server->stored_size[static_cast<std::size_t>(ci)].first;
        d->comp_info[ci].height_in_blocks = server->stored_size[static_cast<std::size_t>(ci)].second;
    }
    d->mem->access_virt_barray = server->library_access;
    return true;
}

// A picture taller than the count's look interval: where the size asked about is reached early,
// the count stops before its last rows, and its answer is the one a count of every block gives
// (the same blocks in one row per component, where no look comes before the end), for every
// size from far below the floor to past it, the floor's own size on both sides included.
TEST(jpeg_size_floor, stops_early_with_the_answer_of_the_whole_count) {
    REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
    const bytes tall = jpeg_test::run_cjpeg(jpeg_test::make_ppm(64, 512, picture::colour), {"-quality", "90"});
    ASSERT_FALSE(tall.empty());
    const std::uint64_t scan_data = scan_data_size(tall);
    std::vector<std::uint64_t> limits;
    for (std::uint64_t percent = 5; percent <= 110; percent += 5) limits.push_back(scan_data * percent / 100);
    // The floor's own size, in whole bytes: the largest size it reaches.
    std::uint64_t low = 0, high = scan_data + 1;  // reached at low, not at high
    while (high - low > 1) {
        const std::uint64_t middle = low + (high - low) / 2;
        (reaches(tall, jpeg_coding::sequential, middle) == true ? low : high) = middle;
    }
    limits.insert(limits.end(), {low, high});

    floor_session session {};
    session.decompressor.err = arm_jpeg_error_trap(session.trap);
    row_server server;
    floor_answers answers;
    const bool read = answer_limits(&session, &tall, &limits, &server, &answers);
    jpeg_destroy_decompress(&session.decompressor);
    ASSERT_TRUE(read);
    ASSERT_EQ(answers.as_stored.size(), limits.size());
    ASSERT_EQ(answers.in_one_row.size(), limits.size());
    bool stopped_early = false;
    for (std::size_t k = 0; k < limits.size(); ++k) {
        EXPECT_EQ(answers.as_stored[k], answers.in_one_row[k]) << "limit " << limits[k] << " of " << scan_data;
        if (answers.as_stored[k] && answers.rows_read[k] < answers.rows) stopped_early = true;
        // An answer of no is only given after every row.
        if (!answers.as_stored[k]) {
            EXPECT_EQ(answers.rows_read[k], answers.rows) << "limit " << limits[k];
        }
    }
    EXPECT_TRUE(stopped_early);
    EXPECT_EQ(answers.in_one_row[limits.size() - 2], true);
    EXPECT_EQ(answers.in_one_row[limits.size() - 1], false);
}

}  // namespace
