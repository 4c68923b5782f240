// The status texts, size texts and savings texts, exact to the blank.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "frontend/status_texts.h"

namespace {

using namespace lumra;

struct size_case {
    std::int64_t bytes;
    const char* text;
};

TEST(frontend_texts, size_text_chooses_its_unit_by_the_count) {
    // Counts are divided by 1024 per unit and shown with two decimals. The unit only steps up at a
    // full 1024 of the next one, so 1048575 bytes is still 1024.00 KB after rounding. For example,
    // 2500000000 / 1073741824 = 2.328 gives 2.33 GB, and -500 / 1024 = -0.488 gives -0.49 KB.
    const size_case cases[] = {
        {0, "0.00 KB"},
        {1023, "1.00 KB"},
        {1024, "1.00 KB"},
        {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"},
        {2500000000, "2.33 GB"},
        {1073741823, "1024.00 MB"},
        {1073741824, "1.00 GB"},
        {-500, "-0.49 KB"},
        {-5000000, "-4882.81 KB"},  // negative counts always in KB
    };
    for (const auto& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

struct savings_case {
    std::int64_t saved;
    const char* status;
    const char* caption;
};

TEST(frontend_texts, savings_text_in_both_forms) {
    // Zero gets one leading blank in the status form and two in the caption form. Every other case
    // is the same in both forms. Below 1024, and for any negative saving, the raw byte count is
    // shown instead of a unit.
    const savings_case cases[] = {
        {0, " no savings", "  no savings"},
        {500, "  500 bytes saved", "  500 bytes saved"},
        {-7000000, "  -7000000 bytes saved", "  -7000000 bytes saved"},
        {1024, "  1.00 KB saved", "  1.00 KB saved"},
        {1048576, "  1.00 MB saved", "  1.00 MB saved"},
        {1073741824, "  1.00 GB saved", "  1.00 GB saved"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(savings_text(c.saved, savings_form::status), c.status) << c.saved;
        EXPECT_EQ(savings_text(c.saved, savings_form::caption), c.caption) << c.saved;
    }
    // The composed texts put a prefix in front of the savings text. That is why "processing -" is
    // followed by two blanks: one from the prefix and one from the savings text's own.
    EXPECT_EQ(completed_text(0), "  completed - no savings");
    EXPECT_EQ(processing_text(2048), "  processing -  2.00 KB saved");
    EXPECT_EQ(progress_caption(50, 0), " 50%  -  no savings");
}

TEST(frontend_texts, end_of_a_run_by_its_failed_and_refused_files) {
    // "file" or "files" follows the failed count, or the refused count when nothing failed. When
    // both counts are non-zero, the refused count gets no noun of its own.
    const struct {
        std::uint32_t failed;
        std::uint32_t refused;
        std::int64_t saved;
        const char* text;
    } cases[] = {
        {0, 0, 0, "  completed - no savings"},
        {1, 0, 0, "  1 file failed - no savings"},
        {3, 0, 2048, "  3 files failed -  2.00 KB saved"},
        {0, 1, 500, "  1 file refused -  500 bytes saved"},
        {0, 2, 0, "  2 files refused - no savings"},
        {1, 1, 0, "  1 file failed, 1 refused - no savings"},
        {2, 5, 1048576, "  2 files failed, 5 refused -  1.00 MB saved"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_end_text(c.failed, c.refused, c.saved), c.text) << c.failed << " " << c.refused;
    }
}

TEST(frontend_texts, message_texts_by_code) {
    // Codes with no message, whether listed here or not, such as 3, 9 and 99, give an empty text.
    const std::pair<int, const char*> cases[] = {
        {1, "  v0.67 - ready "},
        {2, "  click on files to preview or optimize "},
        {3, ""},
        {66, "  paused "},
        {7, "  error "},
        {8, "  v0.67 - options "},
        {10, "  error: require 64-bit system "},
        {13, "  enable lossy in settings to preview files "},
        {14, "  can not preview this file "},
        {77, "  if you want to support this work, consider making a donation "},
        {15, "  previews need lossy: clear the list, then enable it in settings "},
        {6, ""},
        {16, ""},
        {17, "  error: engine core not found "},
        {18, "  error: engine core cannot be executed "},
        {4, ""},
        {5, ""},
        {9, ""},
        {99, ""},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(message_text(static_cast<status_message>(code)), text) << code;
}

TEST(frontend_texts, elapsed_time_in_the_general_format) {
    // Seconds are printed in general format with at most 15 significant digits and no trailing
    // zeros, using the separator passed in. So 3.0 becomes "3", and 1/3 becomes fifteen threes
    // after the separator.
    EXPECT_EQ(elapsed_text(2.5, '.'), " in 2.5 sec");
    EXPECT_EQ(elapsed_text(3.0, '.'), " in 3 sec");
    EXPECT_EQ(elapsed_text(0.125, ','), " in 0,125 sec");
    EXPECT_EQ(elapsed_text(1.0 / 3.0, '.'), " in 0.333333333333333 sec");
}

TEST(frontend_texts, preview_status_leaves_out_a_size_of_zero) {
    // 3000 / 1024 = 2.93 KB, after a tilde for a lossy preview. A size of zero leaves the size
    // out, so the text reads "=  -". A cleared preview gives an empty text whatever the size.
    EXPECT_EQ(preview_status_text(preview_status::lossy, 3000), "  ~ 2.93 KB - lossy ");
    EXPECT_EQ(preview_status_text(preview_status::original, 0), "  =  - original ");
    EXPECT_EQ(preview_status_text(preview_status::cleared, 3000), "");
}

}  // namespace
