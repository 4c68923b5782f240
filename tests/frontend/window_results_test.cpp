// What each row of a run says about its own file, and what the closing status counts: through
// the real window and a fake engine that treats every file by its name and mode, over batches
// and one-file runs, with batch exit codes that tell of some file's failure without saying
// whose.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QString>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/frontend/file_changes.h"
#include "tests/frontend/window_support.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace frontend_test;
using test_support::temp_folder;

// A listed file: its name tells the fake engine what to do with it ("broken" fails,
// "unshrinkable" stays as it is, any other shrinks to half), and a read-only file is refused.
struct listed_file {
    const char* name;
    bool read_only;
    const char* optimized;  // the row's optimized column after the run
};

enum class run_mode { batches, one_file };
enum class batch_end { own_code, exit_2, crash };

struct result_case {
    const char* name;
    run_mode mode;
    batch_end batch;  // how a process over several files ends, whatever its files did
    std::vector<listed_file> files;
    // Every engine process, by the indices of the files it got, in order.
    std::vector<std::vector<int>> processes;
    const char* status;  // the closing status up to its time
};

// Files of 1,000 bytes: a shrunk one shows 500 bytes, an unchanged one 1,000. Four files make
// batches of two rows (R is 5, the batch size R / 2).
const result_case result_cases[] = {
    {"every file of a batch done", run_mode::batches, batch_end::own_code,
     {{"a.png", false, "0.49 KB"}, {"unshrinkable.png", false, "0.98 KB"}, {"c.png", false, "0.49 KB"},
      {"d.png", false, "0.49 KB"}},
     {{0, 1}, {2, 3}}, "  completed -  1.46 KB saved"},
    {"a failed file beside one that could not shrink", run_mode::batches, batch_end::own_code,
     {{"broken.png", false, "failed"}, {"unshrinkable.png", false, "0.98 KB"}, {"c.png", false, "0.49 KB"},
      {"d.png", false, "0.49 KB"}},
     {{0, 1}, {0}, {1}, {2, 3}}, "  1 file failed -  1000 bytes saved"},
    {"a read-only file beside one that shrank", run_mode::batches, batch_end::own_code,
     {{"a.png", false, "0.49 KB"}, {"locked.png", true, "refused"}, {"c.png", false, "0.49 KB"},
      {"d.png", false, "0.49 KB"}},
     {{0, 1}, {1}, {2, 3}}, "  1 file refused -  1.46 KB saved"},
    {"failed, refused and unshrinkable files in two batches", run_mode::batches, batch_end::own_code,
     {{"broken.png", false, "failed"}, {"locked.png", true, "refused"}, {"unshrinkable.png", false, "0.98 KB"},
      {"d.png", false, "0.49 KB"}},
     {{0, 1}, {0}, {1}, {2, 3}}, "  1 file failed, 1 refused -  500 bytes saved"},
    {"a batch that crashed after its work", run_mode::batches, batch_end::crash,
     {{"a.png", false, "0.49 KB"}, {"unshrinkable.png", false, "0.98 KB"}, {"c.png", false, "0.49 KB"},
      {"d.png", false, "0.49 KB"}},
     {{0, 1}, {1}, {2, 3}}, "  completed -  1.46 KB saved"},
    {"a batch failure that no file has alone", run_mode::batches, batch_end::exit_2,
     {{"unshrinkable-1.png", false, "0.98 KB"}, {"unshrinkable-2.png", false, "0.98 KB"}, {"c.png", false, "0.49 KB"},
      {"d.png", false, "0.49 KB"}},
     {{0, 1}, {0}, {1}, {2, 3}}, "  completed -  1000 bytes saved"},
    {"one file per process: each code is its file's own", run_mode::one_file, batch_end::exit_2,
     {{"broken.png", false, "failed"}, {"locked.png", true, "refused"}, {"unshrinkable.png", false, "0.98 KB"},
      {"d.png", false, "0.49 KB"}},
     {{0}, {1}, {2}, {3}}, "  1 file failed, 1 refused -  500 bytes saved"},
    {"a single read-only file", run_mode::batches, batch_end::exit_2, {{"locked.png", true, "refused"}}, {{0}},
     "  1 file refused - no savings"},
    {"two failed files", run_mode::batches, batch_end::own_code,
     {{"broken-1.png", false, "failed"}, {"broken-2.png", false, "failed"}}, {{0}, {1}}, "  2 files failed - no savings"},
    // Five files make batches of three rows (R is 6). A file listed again, unchanged since its
    // successful run, gets no process, neither in the batch nor alone after it, and keeps its
    // size. A failed or refused one, which its run left as it was, runs again, and is counted
    // once, by its last run.
    {"a file listed again in a batch whose code is in doubt", run_mode::batches, batch_end::exit_2,
     {{"unshrinkable-1.png", false, "0.98 KB"}, {"c.png", false, "0.49 KB"}, {"unshrinkable-1.png", false, "0.98 KB"},
      {"unshrinkable-2.png", false, "0.98 KB"}, {"e.png", false, "0.49 KB"}},
     {{0, 1}, {0}, {3, 4}, {3}}, "  completed -  1000 bytes saved"},
    {"a failed file listed again", run_mode::batches, batch_end::own_code,
     {{"broken.png", false, "failed"}, {"c.png", false, "0.49 KB"}, {"broken.png", false, "failed"},
      {"d.png", false, "0.49 KB"}, {"e.png", false, "0.49 KB"}},
     {{0, 1}, {0}, {2, 3, 4}, {2}}, "  1 file failed -  1.46 KB saved"},
    {"one file per process: a refused file listed again", run_mode::one_file, batch_end::own_code,
     {{"locked.png", true, "refused"}, {"locked.png", true, "refused"}, {"c.png", false, "0.49 KB"}},
     {{0}, {1}, {2}}, "  1 file refused -  500 bytes saved"},
};

class frontend_row_results : public ::testing::Test {
protected:
    void SetUp() override { clear_exchange_folder(); }
};

TEST_F(frontend_row_results, each_row_says_what_became_of_its_own_file) {
    for (const result_case& c : result_cases) {
        SCOPED_TRACE(c.name);
        fake_engine_options options;
        options.batch_exit_code = c.batch == batch_end::exit_2 ? 2 : 0;
        options.batch_crashes = c.batch == batch_end::crash;
        fake_engine engine(options);
        temp_folder images;
        std::vector<std::string> paths;
        for (const listed_file& f : c.files) {
            paths.push_back(images / f.name);
            if (std::filesystem::exists(paths.back())) continue;  // listed again
            test_support::write_file(paths.back(), std::string(1000, 'x'));
            if (f.read_only) {
                ASSERT_EQ(chmod(paths.back().c_str(), 0444), 0);
            }
        }
        auto w = make_window(engine.folder());
        w->settings_multitask_list->setCurrentIndex(c.mode == run_mode::one_file ? 4 : 0);
        ASSERT_TRUE(drag_and_drop(*w, paths));
        click(*w->int_button_optimize);
        ASSERT_TRUE(w->state.run_completed);

        std::vector<std::string> expected_log;
        for (const auto& process : c.processes) {
            std::string line = "-notime ";
            if (c.mode == run_mode::one_file) line += "-process=4 ";
            line += "-png-s1 -jpg-s0 -rotate -q=84 -srgb ";
            for (std::size_t i = 0; i < process.size(); ++i) line += (i == 0 ? "" : " ") + paths[process[i]];
            expected_log.push_back(line);
        }
        EXPECT_EQ(engine.log(), expected_log);
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            const int row = static_cast<int>(i) + 1;
            EXPECT_EQ(w->int_grid_files->cell(2, row).toStdString(), c.files[i].optimized) << c.files[i].name;
            EXPECT_EQ(w->int_grid_files->cell(4, row).toULongLong(), std::filesystem::file_size(paths[i])) << c.files[i].name;
        }
        const std::string status = w->status_text().toStdString();
        EXPECT_EQ(status.substr(0, status.find(" in ")), c.status);
    }
}

// A file run, changed, dropped again and run again, as often as a case says: each row shows
// the sizes its own run started from and left, and the status bar's saving and the report's
// total line are one figure, what the runs saved. The fake engine halves a writable file and
// refuses a read-only one.
struct repeated_case {
    const char* name;
    bool first_read_only;
    // Changes the file before each later run; `backup` is a copy of it as it was first listed.
    std::function<void(const std::string& path, const std::string& backup)> change;
    int runs;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;  // each row's sizes before and after
    const char* saved;  // the saving, as the status bar and the report's total line write it
    const char* total;  // the report's total line
};

// Replaces the file at `path` by a writable one of `size` bytes, as a copy over it does.
void replace_with(const std::string& path, std::size_t size) {
    test_support::write_file(path + ".new", std::string(size, 'y'));
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
}

const repeated_case repeated_cases[] = {
    {"halved, replaced by a file twice its size, halved again", false,
     [](const std::string& path, const std::string&) { replace_with(path, 2000); }, 2, {{1000, 500}, {2000, 1000}},
     "1.46 KB", "total,2.93 KB,1.46 KB,1.46 KB,50%"},
    {"run, restored from its backup, run, restored, run", false,
     [](const std::string& path, const std::string& backup) {
         test_support::write_file(path, test_support::read_file(backup));
         test_support::set_modification_time(path, test_support::modification_time(backup));
     },
     3, {{1000, 500}, {1000, 500}, {1000, 500}}, "1.46 KB", "total,2.93 KB,1.46 KB,1.46 KB,50%"},
    // The refused file's size is not set against the result of the file that replaced it.
    {"refused, replaced by a file the engine takes, run", true,
     [](const std::string& path, const std::string&) { replace_with(path, 3000); }, 2, {{1000, 1000}, {3000, 1500}},
     "1.46 KB", "total,3.91 KB,2.44 KB,1.46 KB,38%"},
};

// The report's lines, read from its UTF-16LE bytes.
std::vector<std::string> report_lines(const std::string& path) {
    const test_support::bytes data = test_support::read_file(path);
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(data.data()),
                                            static_cast<qsizetype>(data.size() / 2));
    std::vector<std::string> lines;
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) lines.push_back(line.toStdString());
    return lines;
}

TEST_F(frontend_row_results, totals_save_what_the_runs_of_a_changed_file_saved) {
    for (const repeated_case& c : repeated_cases) {
        SCOPED_TRACE(c.name);
        clear_exchange_folder();
        fake_engine engine;
        temp_folder images;
        const std::string path = images / "a.png";
        const std::string backup = images / "backup";
        test_support::write_file(path, std::string(1000, 'x'));
        if (c.first_read_only) {
            ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        }
        frontend_test::back_up(path, backup);
        std::vector<std::string> opened;
        auto w = make_window(engine.folder(), &opened);
        for (int run = 0; run < c.runs; ++run) {
            if (run > 0) {
                c.change(path, backup);
                // The end of a run leaves drops off; a resize turns them on again.
                w->showMinimized();
                QApplication::processEvents();
                w->showNormal();
                QApplication::processEvents();
            }
            ASSERT_TRUE(drag_and_drop(*w, {path}));
            click(*w->int_button_optimize);
            ASSERT_TRUE(w->state.run_completed);
        }
        ASSERT_EQ(engine.log().size(), static_cast<std::size_t>(c.runs));
        ASSERT_EQ(w->int_grid_files->row_count(), static_cast<int>(c.rows.size()) + 1);
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const int row = static_cast<int>(i) + 1;
            EXPECT_EQ(w->int_grid_files->cell(3, row).toULongLong(), c.rows[i].first) << "row " << row;
            EXPECT_EQ(w->int_grid_files->cell(4, row).toULongLong(), c.rows[i].second) << "row " << row;
        }
        const std::string status = w->status_text().toStdString();
        EXPECT_EQ(status.substr(0, status.find(" in ")), std::string("  completed -  ") + c.saved + " saved");

        click(*w->int_button_report);
        ASSERT_EQ(opened.size(), 1u);
        const std::vector<std::string> lines = report_lines(opened[0]);
        ASSERT_EQ(lines.size(), c.rows.size() + 2);
        EXPECT_EQ(lines.back(), c.total);
        // The row lines tell each run's own sizes: the first run's, for one.
        EXPECT_EQ(lines[1], path + ",0.98 KB," + (c.first_read_only ? "refused,0.00 KB,0%" : "0.49 KB,0.49 KB,50%"));
    }
}

}  // namespace
