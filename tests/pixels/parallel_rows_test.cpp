// The row splitter: which threads run which rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "core/parallel/parallel_rows.h"

namespace {

struct range_record {
    unsigned first, end;
    std::thread::id thread;
};

std::vector<range_record> record_ranges(unsigned rows, unsigned hardware_threads) {
    std::mutex lock;
    std::vector<range_record> ranges;
    resize_detail::parallel_rows(
        rows,
        [&](unsigned first, unsigned end) {
            std::lock_guard<std::mutex> guard(lock);
            ranges.push_back({first, end, std::this_thread::get_id()});
        },
        hardware_threads);
    std::sort(ranges.begin(), ranges.end(),
              [](const range_record& a, const range_record& b) { return a.first < b.first; });
    return ranges;
}

TEST(parallel_rows, splits_rows_into_contiguous_ranges_one_thread_each) {
    struct split_case {
        unsigned rows, hardware_threads, ranges;
        bool on_calling_thread;
    };
    const std::vector<split_case> cases = {
        {63, 8, 1, true},       // under 64 rows: the calling thread alone
        {0, 8, 1, true},        // an empty pass still calls once, with an empty range
        {500, 1, 1, true},      // one hardware thread
        {500, 0, 1, true},      // an unknown thread count
        {64, 3, 3, false},      // chunk 22: 22, 22, 20
        {100, 16, 15, false},   // chunk 7: the fifteenth range already ends the rows
        {1000, 64, 16, false},  // at most 16 threads
        {65, 64, 13, false},    // chunk ceil(65 / 16) = 5: thirteen ranges use up the rows
    };
    for (const split_case& c : cases) {
        const std::vector<range_record> ranges = record_ranges(c.rows, c.hardware_threads);
        SCOPED_TRACE(testing::Message() << c.rows << " rows, " << c.hardware_threads << " hardware threads");
        unsigned next = 0;
        for (const range_record& r : ranges) {
            EXPECT_EQ(r.first, next);
            EXPECT_LE(r.first, r.end);
            next = r.end;
            EXPECT_EQ(r.thread == std::this_thread::get_id(), c.on_calling_thread);
        }
        EXPECT_EQ(next, c.rows);
        EXPECT_EQ(ranges.size(), c.ranges);
        if (!c.on_calling_thread) {
            for (std::size_t a = 0; a < ranges.size(); ++a) {
                for (std::size_t b = a + 1; b < ranges.size(); ++b) EXPECT_NE(ranges[a].thread, ranges[b].thread);
            }
        }
    }
}

}  // namespace
