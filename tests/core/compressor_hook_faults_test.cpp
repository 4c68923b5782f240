// The compressor hooks when memory runs out: each refused allocation fails the hook with a
// non-zero number, hands out no block and leaks nothing, so the encode fails and the file stays.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/png/lossless/compressor_choice.h"
#include "core/records/image_context.h"
#include "lodepng/error_numbers.h"
#include "tests/zopfli/fault_injection.h"
#include "tests/zopfli/zopfli_test_support.h"

namespace {

using zopfli_test::bytes;

struct armed_result {
    unsigned result;
    bool block_handed_out;
    fault_injection::allocation_report report;
};

// Arms the fault injector at fail_at, runs the hook once and disarms it again, returning the
// hook's result, whether an output block came back and the injector's allocation report. The tests
// use a fail_at of 0 as the dry run and require it to succeed.
armed_result run_armed(lodepng::compress_callback* hook, const bytes& input, const lodepng::compress_settings* settings,
                       std::uint64_t fail_at) {
    unsigned char* out = nullptr;
    std::size_t size = 0;
    fault_injection::arm_allocations(fail_at);
    const unsigned result = hook(&out, &size, input.data(), input.size(), settings);
    // The hook hands its output block to the caller, so whether one came back is noted before the
    // block is freed.
    const bool handed_out = out != nullptr;
    std::free(out);
    return {result, handed_out, fault_injection::disarm_allocations()};
}

// For each level hook, the dry run counts its allocations, then one armed run is made per
// allocation. With 4 counted allocations, runs refuse allocation 1, then 2, 3 and 4. Each run must
// report exactly error_out_of_memory, hand out nothing and leave no allocation live.
TEST(core_compressor_hook_faults, level_hook_without_its_output_block_fails_with_out_of_memory) {
    const bytes input = zopfli_test::mixed_sections(5, 20000, 2000);
    for (lodepng::compress_callback* hook : {compress_level_0, compress_level_12, compress_level_89}) {
        const armed_result dry = run_armed(hook, input, nullptr, 0);
        ASSERT_EQ(dry.result, 0u);
        ASSERT_GE(dry.report.calls, 1u);
        // k runs from 1 up to the dry run's count, so every allocation the successful encode made
        // is refused once.
        for (std::uint64_t k = 1; k <= dry.report.calls; ++k) {
            const armed_result failed = run_armed(hook, input, nullptr, k);
            EXPECT_EQ(failed.result, lodepng::error_out_of_memory) << "allocation " << k;
            EXPECT_FALSE(failed.block_handed_out) << "allocation " << k;
            EXPECT_EQ(failed.report.live, 0) << "allocation " << k;
        }
    }
}

// Unlike the level hooks, the zopfli hook only has to fail with some non-zero result. ASSERT stops
// the loop at the first allocation that breaks a rule, so a single trace is reported instead of
// one per later k.
TEST(core_compressor_hook_faults, zopfli_hook_fails_cleanly_at_every_allocation) {
    const bytes input = zopfli_test::mixed_sections(6, 6000, 1500);
    // One thread at a high level (statistics record) and three threads (the threaded path).
    for (zopfli_param_bytes params : {zopfli_param_bytes{7, 1, 2, 0}, zopfli_param_bytes{5, 3, 2, 0}}) {
        SCOPED_TRACE(testing::Message() << int{params.threads} << " threads");
        lodepng::compress_settings settings;
        // settings holds the address of params, so params must stay alive for every run in this
        // pass of the loop.
        settings.custom_context = &params;
        const armed_result dry = run_armed(compress_zopfli, input, &settings, 0);
        ASSERT_EQ(dry.result, 0u);
        // More than one allocation is required, so the loop below also refuses allocations after
        // the first.
        ASSERT_GT(dry.report.calls, 1u);
        for (std::uint64_t k = 1; k <= dry.report.calls; ++k) {
            const armed_result failed = run_armed(compress_zopfli, input, &settings, k);
            ASSERT_NE(failed.result, 0u) << "allocation " << k;
            ASSERT_FALSE(failed.block_handed_out) << "allocation " << k;
            ASSERT_EQ(failed.report.live, 0) << "allocation " << k;
        }
    }
}

}  // namespace
