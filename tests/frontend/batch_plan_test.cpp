// How many rows each engine process gets, and that none gets one file twice.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/batch_plan.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

using lumra::batch_length;
using lumra::batch_size;
using test_support::temp_folder;

struct batch_case {
    std::uint64_t average;  // bytes per row, header row included
    std::uint32_t rows;
    int png_level;
    int jpeg_level;
    std::uint32_t expected;
};

TEST(frontend_batch_plan, bands_caps_and_small_lists) {
    const batch_case cases[] = {
        {100, 1000, 0, 0, 128},   {2047, 1000, 0, 0, 128},  {2048, 1000, 0, 0, 112}, {4096, 1000, 0, 0, 96},
        {8192, 1000, 0, 0, 80},   {16384, 1000, 0, 0, 64},  {24576, 1000, 0, 0, 18}, {32767, 1000, 0, 0, 18},
        {32768, 1000, 0, 0, 24},  {40960, 1000, 0, 0, 16},  {9999999, 1000, 0, 0, 16},
        // Effort caps.
        {100, 1000, 1, 0, 96},    {100, 1000, 0, 1, 96},    {100, 1000, 0, 2, 64},  {100, 1000, 2, 0, 64},
        {100, 1000, 3, 0, 16},    {30000, 1000, 3, 0, 16},  {100, 1000, 0, 3, 64},
        // Lists smaller than a batch: half the rows.
        {100, 3, 0, 0, 1},        {100, 4, 0, 0, 2},        {100, 41, 0, 0, 20},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(batch_size(c.average * c.rows, c.rows, c.png_level, c.jpeg_level), c.expected)
            << c.average << " " << c.rows << " " << c.png_level << " " << c.jpeg_level;
    }
}

TEST(frontend_batch_plan, forty_files_of_thirty_thousand_bytes) {
    // The average is taken over 41 rows: 29,268 bytes.
    EXPECT_EQ(batch_size(40 * 30000, 41, 0, 0), 18u);
    EXPECT_EQ(batch_size(40 * 30000, 41, 3, 0), 16u);
}

TEST(frontend_batch_plan, never_an_empty_batch) {
    EXPECT_EQ(batch_size(0, 1, 0, 0), 1u);
    EXPECT_EQ(batch_size(0, 0, 0, 0), 1u);
}

// A batch never holds one file twice: given one path three times, the engine would work on the file
// three times over, and every row would count the whole saving. The rows' files by name in a folder
// holding "a.png", "b.jpg", "link.png" (a link to a.png), "hard.png" (a hard link to a.png) and
// "sub"; "gone.png" and "lost.png" do not exist. A name marked "=" is a row that gets no process
// (its file is as an earlier row's run left it).
struct split_case {
    const char* name;
    std::vector<const char*> rows;
    std::size_t batch_rows;              // the batch size the band table gave
    std::vector<std::size_t> expected;  // the rows of each batch in turn
};

TEST(frontend_batch_plan, a_batch_never_holds_one_file_twice) {
    const split_case cases[] = {
        {"distinct files fill the batch", {"a.png", "b.jpg", "sub/c.png"}, 3, {3}},
        {"the batch size still cuts", {"a.png", "b.jpg", "sub/c.png"}, 2, {2, 1}},
        {"one path three times", {"a.png", "a.png", "a.png"}, 3, {1, 1, 1}},
        {"two files dropped three times each", {"a.png", "a.png", "a.png", "b.jpg", "b.jpg", "b.jpg"}, 3,
         {1, 1, 2, 1, 1}},
        {"two files dropped three times together", {"a.png", "b.jpg", "a.png", "b.jpg", "a.png", "b.jpg"}, 6,
         {2, 2, 2}},
        {"a link beside its file", {"link.png", "b.jpg", "a.png"}, 3, {2, 1}},
        {"a hard link beside its file", {"a.png", "hard.png"}, 3, {1, 1}},
        {"another way to the same file", {"sub/../a.png", "b.jpg", "a.png"}, 3, {2, 1}},
        {"a vanished file twice", {"gone.png", "a.png", "gone.png"}, 3, {2, 1}},
        {"two vanished files", {"gone.png", "lost.png", "a.png"}, 3, {3}},
        // Rows that get no process never end a batch, first or in the middle, and count
        // towards its size.
        {"rows without a process between two files", {"a.png", "=b.jpg", "=b.jpg", "sub/c.png"}, 4, {4}},
        {"a row without a process first", {"=a.png", "b.jpg", "b.jpg"}, 3, {2, 1}},
        {"the same file with and without a process", {"=link.png", "a.png", "=a.png", "link.png"}, 4, {3, 1}},
        {"only rows without a process", {"=a.png", "=a.png", "=a.png"}, 2, {2, 1}},
    };
    temp_folder dir;
    test_support::write_file(dir / "a.png", std::string(10, 'x'));
    test_support::write_file(dir / "b.jpg", std::string(10, 'x'));
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    test_support::write_file(dir / "sub/c.png", std::string(10, 'x'));
    ASSERT_EQ(symlink((dir / "a.png").c_str(), (dir / "link.png").c_str()), 0);
    ASSERT_EQ(link((dir / "a.png").c_str(), (dir / "hard.png").c_str()), 0);
    for (const split_case& c : cases) {
        std::vector<lumra::planned_row> rows;
        for (std::string row : c.rows) {
            const bool runs = row[0] != '=';
            rows.push_back({lumra::identity_of(dir / (runs ? row : row.substr(1))), runs});
        }
        // As a run takes them: each batch from the first row the last one left.
        std::vector<std::size_t> batches;
        for (std::size_t first = 0; first < rows.size();) {
            const std::size_t reach = std::min(rows.size(), first + c.batch_rows);
            const std::size_t n = batch_length({rows.begin() + first, rows.begin() + reach});
            ASSERT_GE(n, 1u) << c.name;
            batches.push_back(n);
            first += n;
        }
        EXPECT_EQ(batches, c.expected) << c.name;
    }
    EXPECT_EQ(batch_length({}), 0u);
}

}  // namespace
