// The report's exact text and bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/csv_report.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace lumra;

report_row row(const char* path, std::uint32_t before, std::uint32_t after, const char* before_text,
               const char* after_text) {
    return {path, before_text, after_text, std::to_string(before), std::to_string(after)};
}

TEST(frontend_csv_report, lines_and_percentages) {
    std::vector<report_row> rows = {
        row("/p/a.png", 1000, 999, "0.98 KB", "0.98 KB"),
        row("/p/b,c.png", 3, 2, "0.00 KB", "0.00 KB"),
        row("/p/same.jpg", 4096, 4096, "4.00 KB", "4.00 KB"),
        row("/p/gone.png", 0, 0, "0.00 KB", "-"),
        row("/p/grew.png", 100, 150, "0.10 KB", "0.15 KB"),
        row("/p/big.jpg", 2500000000u, 2498000000u, "2.33 GB", "2.33 GB"),
    };
    std::string text = report_text(rows, 2500005199ull, 2498005247ull);
    EXPECT_EQ(text,
              "file,insize,outsize,savings,purcent\n"
              "/p/a.png,0.98 KB,0.98 KB,0.00 KB,1%\n"
              "/p/b,c.png,0.00 KB,0.00 KB,0.00 KB,34%\n"
              "/p/same.jpg,4.00 KB,4.00 KB,0.00 KB,0%\n"
              "/p/gone.png,0.00 KB,-,0.00 KB,0%\n"
              "/p/grew.png,0.10 KB,0.15 KB,-0.05 KB,-50%\n"
              "/p/big.jpg,2.33 GB,2.33 GB,1.91 MB,1%\n"
              "total,2.33 GB,2.33 GB,1.91 MB,1%\n");
}

TEST(frontend_csv_report, totals_of_nothing_and_of_growth) {
    EXPECT_EQ(report_text({}, 0, 0), "file,insize,outsize,savings,purcent\ntotal,0.00 KB,0.00 KB,0.00 KB,0%\n");
    // A negative total saving stays in KB whatever its size.
    EXPECT_EQ(report_text({}, 1000, 3000000),
              "file,insize,outsize,savings,purcent\ntotal,0.98 KB,2.86 MB,-2928.71 KB,-299900%\n");
}

TEST(frontend_csv_report, file_is_utf16le_without_mark_with_bare_line_feeds) {
    test_support::temp_folder dir;
    std::string path = dir / "dravo.csv";
    test_support::write_file(path, std::string("old report, much longer than the new one\n"));
    ASSERT_TRUE(write_report(path, {row("/p/\xc3\xa9.png", 2048, 1024, "2.00 KB", "1.00 KB")}, 2048, 1024));
    std::string expected_text =
        "file,insize,outsize,savings,purcent\n/p/\xc3\xa9.png,2.00 KB,1.00 KB,1.00 KB,50%\n"
        "total,2.00 KB,1.00 KB,1.00 KB,50%\n";
    test_support::bytes expected;
    for (unsigned char c : expected_text) {
        if (c == 0xc3) continue;  // the two UTF-8 bytes of e-acute give one code unit, 0x00E9
        expected.push_back(c == 0xa9 ? 0xe9 : c);
        expected.push_back(0);
    }
    EXPECT_EQ(test_support::read_file(path), expected);
    EXPECT_FALSE(write_report(dir / "missing/dravo.csv", {}, 0, 0));
}

}  // namespace
