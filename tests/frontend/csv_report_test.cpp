// The report's exact text and bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/csv_report.h"
#include "tests/support/file_bytes.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace lumra;

// Builds a report_row in its field order: the path, the two size texts exactly as the report is to
// show them, then the byte counts before and after as decimal text.
report_row row(const char* path, std::uint32_t before, std::uint32_t after, const char* before_text,
               const char* after_text) {
    return {path, before_text, after_text, std::to_string(before), std::to_string(after)};
}

TEST(frontend_csv_report, lines_and_percentages) {
    // The expected lines show that a fraction of a percent saved counts up to a whole one (1 byte
    // of 1000 gives 1%, 1 of 3 gives 34%), that a file that grew gets a negative saving, and that
    // a row with 0 bytes before gets 0%.
    std::vector<report_row> rows = {
        row("/p/a.png", 1000, 999, "0.98 KB", "0.98 KB"),
        row("/p/b,c.png", 3, 2, "0.00 KB", "0.00 KB"),
        row("/p/same.jpg", 4096, 4096, "4.00 KB", "4.00 KB"),
        row("/p/gone.png", 0, 0, "0.00 KB", "-"),
        row("/p/grew.png", 100, 150, "0.10 KB", "0.15 KB"),
        row("/p/big.jpg", 2500000000u, 2498000000u, "2.33 GB", "2.33 GB"),
    };
    // The totals are the sums of the rows' counts. The 1,999,952 bytes they save are 1.91 MB, and
    // that is under 0.1% of the input, so it shows as 1%.
    std::string text = report_text(rows, 2500005199ull, 2498005247ull);
    EXPECT_EQ(text,
              "file,insize,outsize,savings,purcent\n"
              "/p/a.png,0.98 KB,0.98 KB,0.00 KB,1%\n"
              "\"/p/b,c.png\",0.00 KB,0.00 KB,0.00 KB,34%\n"
              "/p/same.jpg,4.00 KB,4.00 KB,0.00 KB,0%\n"
              "/p/gone.png,0.00 KB,-,0.00 KB,0%\n"
              "/p/grew.png,0.10 KB,0.15 KB,-0.05 KB,-50%\n"
              "/p/big.jpg,2.33 GB,2.33 GB,1.91 MB,1%\n"
              "total,2.33 GB,2.33 GB,1.91 MB,1%\n");
}

TEST(frontend_csv_report, totals_of_nothing_and_of_growth) {
    // With no rows the report is still the header and a total line, and 0 bytes in gives 0%.
    // Below, 1000 bytes grow to 3,000,000: the -2,999,000 bytes saved are -2928.71 KB, and -2999
    // times the input is -299900%.
    EXPECT_EQ(report_text({}, 0, 0), "file,insize,outsize,savings,purcent\ntotal,0.00 KB,0.00 KB,0.00 KB,0%\n");
    // A negative total saving stays in KB whatever its size.
    EXPECT_EQ(report_text({}, 1000, 3000000),
              "file,insize,outsize,savings,purcent\ntotal,0.98 KB,2.86 MB,-2928.71 KB,-299900%\n");
}

TEST(frontend_csv_report, file_is_utf16le_without_mark_with_bare_line_feeds) {
    test_support::temp_folder dir;
    std::string path = dir / "dravo.csv";
    // A file already at the path must give way: the exact byte comparison below fails if any of
    // its text is left.
    test_support::write_file(path, std::string("old report, much longer than the new one\n"));
    ASSERT_TRUE(write_report(path, {row("/p/\xc3\xa9.png", 2048, 1024, "2.00 KB", "1.00 KB")}, 2048, 1024));
    std::string expected_text =
        "file,insize,outsize,savings,purcent\n/p/\xc3\xa9.png,2.00 KB,1.00 KB,1.00 KB,50%\n"
        "total,2.00 KB,1.00 KB,1.00 KB,50%\n";
    // Each character is below U+0100, so its UTF-16LE code unit is its value followed by a zero
    // byte. No mark comes before the header, and each line ends in a lone line feed.
    test_support::bytes expected;
    for (unsigned char c : expected_text) {
        if (c == 0xc3) continue;  // the two UTF-8 bytes of e-acute give one code unit, 0x00E9
        expected.push_back(c == 0xa9 ? 0xe9 : c);
        expected.push_back(0);
    }
    EXPECT_EQ(test_support::read_file(path), expected);
    EXPECT_FALSE(write_report(dir / "missing/dravo.csv", {}, 0, 0));
}

// Names are quoted: unquoted, a comma would give the line a sixth field and a line break would
// split it in two, so no program could read the report back. Python's csv module is the reader
// here.
TEST(frontend_csv_report, names_with_commas_quotes_and_line_breaks_read_back_as_written) {
    // Each name needs quoting in its own way, among them a CR LF pair and a name made only of
    // separators. The last name is UTF-8 and must come back byte for byte through the UTF-16 file.
    const std::vector<std::string> names = {
        "/p/plain.png", "/p/a,b.png", "/p/say \"cheese\".jpg", "/p/two\nlines.png", "/p/dos\r\nend.jpg",
        "/p/,\",\n\".png", "/p/caf\xc3\xa9.png",
    };
    std::vector<report_row> rows;
    for (const std::string& name : names) rows.push_back({name, "2.00 KB", "1.00 KB", "2048", "1024"});
    test_support::temp_folder dir;
    const std::string path = dir / "dravo.csv";
    ASSERT_TRUE(write_report(path, rows, 2048 * names.size(), 1024 * names.size()));

    // Each record as its field count and its first field in hexadecimal UTF-8.
    const char* reader =
        "import csv, sys\n"
        "with open(sys.argv[1], encoding='utf-16-le', newline='') as f:\n"
        "    for r in csv.reader(f):\n"
        "        print(len(r), r[0].encode('utf-8').hex(), r[4])\n";
    test_support::process_result read = test_support::run_process("/usr/bin/python3", {"-c", reader, path});
    ASSERT_EQ(read.exit_code, 0) << read.output;

    // Gives lowercase digits, high nibble first, the same form as Python's bytes.hex(). For
    // example, the comma byte 0x2c gives "2c".
    auto hex = [](const std::string& text) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : text) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    };
    std::string expected = "5 " + hex("file") + " purcent\n";
    // Five fields in every record means no name spilled into a sixth field or split into a second
    // record. Each fifth field is 50%: 1024 saved of 2048.
    for (const std::string& name : names) expected += "5 " + hex(name) + " 50%\n";
    expected += "5 " + hex("total") + " 50%\n";
    EXPECT_EQ(read.output, expected);
}

TEST(frontend_csv_report, fields_are_quoted_only_when_they_must_be) {
    const std::pair<const char*, const char*> cases[] = {
        {"/p/a.png", "/p/a.png"},
        {"/p/a,b.png", "\"/p/a,b.png\""},
        {"/p/\"q\".png", "\"/p/\"\"q\"\".png\""},
        {"/p/a\nb.png", "\"/p/a\nb.png\""},
        {"/p/a\rb.png", "\"/p/a\rb.png\""},
        {"", ""},
    };
    // The cases quote a field only when it holds a comma, quote, line feed or carriage return, and
    // a quote inside is doubled. An empty field stays empty.
    for (const auto& [field, written] : cases) EXPECT_EQ(csv_field(field), written) << field;
}

}  // namespace
