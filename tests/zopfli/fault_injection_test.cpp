// Failures the encoder must survive: an allocation refused at any point of a compression, on
// one thread and on several, and worker threads that cannot be started.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/bdeflate/deflate_walker.h"
#include "tests/zopfli/fault_injection.h"
#include "tests/zopfli/zopfli_test_support.h"
#include "zopfli/deflate.h"

namespace {

using zopfli_test::bytes;

struct injected_setting {
    const char* name;
    std::uint32_t level;
    std::uint32_t threads;
    std::int32_t iterations;
};

// Compresses under armed allocations into a fresh output and frees it before disarming, so that
// the report's live count covers the whole call.
zopfli_status compress_armed(const Zopflioptions& o, const bytes& data, std::uint64_t fail_at,
                             fault_injection::allocation_report* report) {
    zopfli_bit_output out;
    fault_injection::arm_allocations(fail_at);
    const zopfli_status status = zopfli_deflate(o, true, data.data(), data.size(), &out);
    std::free(out.data);
    *report = fault_injection::disarm_allocations();
    return status;
}

TEST(zopfli_faults, fail_cleanly_at_every_allocation_and_leave_no_trace) {
    const bytes data = zopfli_test::mixed_sections(800, 3000, 1000);
    // One thread at level 9 (statistics record, second fixed-code parse, exact trees); three
    // threads at level 5 (the threaded path, its block table and its claims).
    const injected_setting settings[] = {{"one thread", 9, 1, 3}, {"three threads", 5, 3, 2}};
    for (const injected_setting& s : settings) {
        SCOPED_TRACE(s.name);
        const Zopflioptions o = zopfli_test::options(s.level, s.threads, s.iterations);
        const auto reference = zopfli_test::deflate(o, data);
        ASSERT_TRUE(reference.has_value());
        const auto blocks = bdeflate_test::walk_blocks(*reference);
        ASSERT_TRUE(blocks.has_value());
        ASSERT_GT(blocks->size(), 1u) << "the input was not split: the test would miss the sub-block stages";
        fault_injection::allocation_report dry;
        ASSERT_EQ(compress_armed(o, data, 0, &dry), zopfli_status::ok);
        ASSERT_EQ(dry.live, 0);
        ASSERT_GT(dry.calls, 10u);
        for (std::uint64_t k = 1; k <= dry.calls; ++k) {
            fault_injection::allocation_report report;
            const zopfli_status status = compress_armed(o, data, k, &report);
            ASSERT_EQ(status, zopfli_status::out_of_memory) << "allocation " << k << " of " << dry.calls;
            ASSERT_EQ(report.live, 0) << "leak after failing allocation " << k;
            // Nothing of the failed call (finder slot, statistics record) shapes the next one.
            ASSERT_EQ(zopfli_test::deflate(o, data), reference) << "after failing allocation " << k;
        }
    }
}

TEST(zopfli_faults, parse_on_the_calling_thread_when_workers_cannot_start) {
    const bytes data = zopfli_test::mixed_sections(810, 40000, 4000);
    const Zopflioptions o = zopfli_test::options(5, 4, 2);
    const auto reference = zopfli_test::deflate(o, data);
    ASSERT_TRUE(reference.has_value());
    for (const int allowed : {0, 1, 2}) {
        fault_injection::limit_thread_starts(allowed);
        const auto stream = zopfli_test::deflate(o, data);
        EXPECT_EQ(fault_injection::thread_starts(), allowed);
        fault_injection::limit_thread_starts(-1);
        ASSERT_TRUE(stream.has_value()) << allowed;
        EXPECT_EQ(*stream, *reference) << allowed << " threads started";
    }
}

TEST(zopfli_faults, start_no_more_workers_than_sub_blocks_threads_or_cores) {
    const bytes data = zopfli_test::mixed_sections(820, 12000, 4000);
    for (const std::uint32_t threads : {2u, 8u}) {
        const Zopflioptions o = zopfli_test::options(5, threads, 1);
        fault_injection::limit_thread_starts(-1);
        const auto stream = zopfli_test::deflate(o, data);
        ASSERT_TRUE(stream.has_value());
        const auto blocks = bdeflate_test::walk_blocks(*stream);
        ASSERT_TRUE(blocks.has_value());
        std::uint64_t expected = std::min<std::uint64_t>(threads, blocks->size());
        const unsigned hardware = std::thread::hardware_concurrency();
        if (hardware != 0) expected = std::min<std::uint64_t>(expected, hardware);
        EXPECT_EQ(static_cast<std::uint64_t>(fault_injection::thread_starts()), expected) << threads;
    }
}

}  // namespace
