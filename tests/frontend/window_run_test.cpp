// Engine runs of the main window over a list: one process per file or per batch, the sizes,
// totals, statuses and caption after each, pause and resume, closing during a run, the report,
// and a run of the real engine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QTimer>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "frontend/file_list.h"
#include "frontend/front_settings.h"
#include "frontend/status_texts.h"
#include "tests/frontend/file_changes.h"
#include "tests/frontend/window_support.h"
#include "tests/support/file_bytes.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace frontend_test;
using test_support::temp_folder;

class frontend_run : public ::testing::Test {
protected:
    void SetUp() override { clear_exchange_folder(); }

    // Files of the given sizes in a fresh folder, dropped on the window one by one.
    std::vector<std::string> drop_files_of(lumra::TfrmMain& w, const std::vector<int>& sizes) {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            std::string path = images_ / ("image" + std::to_string(i) + ".png");
            test_support::write_file(path, std::string(static_cast<std::size_t>(sizes[i]), 'x'));
            paths.push_back(path);
        }
        EXPECT_TRUE(drag_and_drop(w, paths));
        return paths;
    }

    static std::uintmax_t size_of(const std::string& path) { return std::filesystem::file_size(path); }

    // A finished run leaves drops off; a resize of the window takes them again.
    static void take_drops_again(lumra::TfrmMain& w) {
        w.showMinimized();
        QApplication::processEvents();
        w.showNormal();
        QApplication::processEvents();
    }

    // The run over rows that hold some files more than once is over; `files` holds every file
    // (one name each) with its size before the drop, and each was run `runs` times in all, each
    // time from that size (written back between runs). The engine got each file once per run
    // and no process got one twice; at most one row per run of a file saved anything; the status
    // and the rows say what the runs saved, and the report's totals what the disk says.
    void expect_each_file_run_once(lumra::TfrmMain& w, const fake_engine& engine,
                                   const std::vector<std::pair<std::string, std::uintmax_t>>& files, int runs = 1);

    temp_folder images_;
};

// A file by device and inode; {0, 0} for a path that reaches none.
std::pair<std::uint64_t, std::uint64_t> file_id(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {0, 0};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The report's lines as text (its code units are all ASCII here), split at the line feeds.
std::vector<std::string> report_lines(const std::string& path) {
    std::string text;
    test_support::bytes units = test_support::read_file(path);
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) text += static_cast<char>(units[i]);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The photo sample as a PNG: a picture whose lossy road loses detail at every encode.
void write_photo_png(const std::string& path) {
    ASSERT_TRUE(QImage(QString::fromStdString(std::string(SAMPLES_FOLDER) + "/photo.jpg"))
                    .save(QString::fromStdString(path), "PNG"));
}

// The switches of a process as the fake engine logged it.
std::vector<std::string> logged_switches(const std::string& line) {
    std::vector<std::string> switches;
    std::istringstream words(line);
    for (std::string word; words >> word && word[0] == '-';) switches.push_back(word);
    return switches;
}

// One run of the real engine with `switches` over `original`, written to `reference` first.
void run_engine_once(const std::vector<std::string>& switches, const test_support::bytes& original,
                     const std::string& reference) {
    test_support::write_file(reference, original);
    std::vector<std::string> args = switches;
    args.push_back("--");
    args.push_back(reference);
    ASSERT_EQ(test_support::run_process(CORE_BINARY, args).exit_code, 0);
}

// `path` holds what `reference` holds: the same size and the same pixels.
void expect_same_image(const std::string& path, const std::string& reference) {
    EXPECT_EQ(std::filesystem::file_size(path), std::filesystem::file_size(reference)) << path;
    const QImage result(QString::fromStdString(path));
    const QImage expected(QString::fromStdString(reference));
    ASSERT_FALSE(result.isNull()) << path;
    EXPECT_TRUE(result.convertToFormat(QImage::Format_RGBA8888) == expected.convertToFormat(QImage::Format_RGBA8888))
        << path;
}

void frontend_run::expect_each_file_run_once(lumra::TfrmMain& w, const fake_engine& engine,
                                             const std::vector<std::pair<std::string, std::uintmax_t>>& files, int runs) {
    ASSERT_TRUE(w.state.run_completed);
    std::int64_t saved_by_runs = 0;
    // The report's totals count a file's size once while its runs go on from the size the last
    // one left, and again for each run that starts from another: here each run of a file that
    // shrank, since the files are written back as they were between the runs.
    std::uint64_t files_before = 0;
    std::uint64_t files_now = 0;
    for (const auto& [path, before] : files) {
        saved_by_runs += runs * (static_cast<std::int64_t>(before) - static_cast<std::int64_t>(size_of(path)));
        const std::uint64_t counted = size_of(path) != before ? static_cast<std::uint64_t>(runs) : 1;
        files_before += counted * before;
        files_now += counted * size_of(path);
    }
    const int rows = w.int_grid_files->row_count();
    std::int64_t saved_by_rows = 0;
    std::size_t saving_rows = 0;
    for (int r = 1; r < rows; ++r) {
        ASSERT_FALSE(w.int_grid_files->cell(4, r).isEmpty()) << "row " << r << " was not run";
        const std::uint64_t s0 = w.int_grid_files->cell(3, r).toULongLong();
        const std::uint64_t s1 = w.int_grid_files->cell(4, r).toULongLong();
        // The row's own run: what its columns show is what went in and what came out.
        EXPECT_EQ(w.int_grid_files->cell(1, r).toStdString(), lumra::size_text(static_cast<std::int64_t>(s0))) << r;
        EXPECT_EQ(w.int_grid_files->cell(2, r).toStdString(),
                  s1 == 0 ? "-" : lumra::size_text(static_cast<std::int64_t>(s1))) << r;
        saved_by_rows += static_cast<std::int64_t>(s0) - static_cast<std::int64_t>(s1);
        if (s0 != s1) ++saving_rows;
    }
    EXPECT_LE(saving_rows, files.size() * static_cast<std::size_t>(runs));
    EXPECT_EQ(saved_by_rows, saved_by_runs);
    EXPECT_EQ(w.state.total_saved_bytes, saved_by_runs);
    EXPECT_EQ(w.status_text().toStdString().rfind(lumra::completed_text(saved_by_runs) + " in ", 0), 0u)
        << w.status_text().toStdString();

    // By the files the names reach now: the engine's replacement of a file is its file too.
    std::map<std::pair<std::uint64_t, std::uint64_t>, int> processes_of_file;
    for (const std::string& line : engine.log()) {
        std::istringstream words(line);
        std::set<std::pair<std::uint64_t, std::uint64_t>> ids;
        for (std::string word; words >> word;) {
            if (word[0] == '-') continue;
            const auto id = file_id(word);
            if (id.first == 0 && id.second == 0) continue;  // gone: named once per row
            EXPECT_TRUE(ids.insert(id).second) << "one file twice in: " << line;
            ++processes_of_file[id];
        }
    }
    for (const auto& file : files) EXPECT_EQ(processes_of_file[file_id(file.first)], runs) << file.first;

    w.do_report();
    const std::vector<std::string> lines = report_lines(exchange_folder() + "/dravo.csv");
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(rows) + 1);
    for (int r = 1; r < rows; ++r) {
        const std::string cells = "," + w.int_grid_files->cell(1, r).toStdString() + "," +
                                  w.int_grid_files->cell(2, r).toStdString() + ",";
        EXPECT_NE(lines[static_cast<std::size_t>(r)].find(cells), std::string::npos) << lines[static_cast<std::size_t>(r)];
    }
    const std::string& total = lines.back();
    ASSERT_EQ(total.rfind("total,", 0), 0u) << total;
    std::vector<std::string> fields;
    std::istringstream in(total);
    for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
    // A row per listing, but a file listed again unchanged counts its size once, and the saving
    // is the runs', the status bar's figure.
    ASSERT_EQ(fields.size(), 5u) << total;
    EXPECT_EQ(fields[1], lumra::size_text(static_cast<std::int64_t>(files_before))) << total;
    EXPECT_EQ(fields[2], lumra::size_text(static_cast<std::int64_t>(files_now))) << total;
    EXPECT_EQ(fields[3], lumra::size_text(saved_by_runs)) << total;
    EXPECT_EQ(fields[4], std::to_string(100 - files_now * 100 / files_before) + "%") << total;
}

TEST_F(frontend_run, three_files_run_in_two_batches_and_show_their_savings) {
    fake_engine engine;
    std::vector<std::string> opened;
    auto w = make_window(engine.folder(), &opened);
    auto paths = drop_files_of(*w, {3000, 4000, 2000});
    ASSERT_TRUE(w->int_button_optimize->isEnabled());
    w->int_button_optimize_action();

    // R is 4, so a batch holds 2 rows: rows 1-2, then row 3 alone.
    auto log = engine.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "-notime -png-s1 -jpg-s0 -rotate -q=84 -srgb " + paths[0] + " " + paths[1]);
    EXPECT_EQ(log[1], "-notime -png-s1 -jpg-s0 -rotate -q=84 -srgb " + paths[2]);
    EXPECT_EQ(w->int_grid_files->cell(3, 1).toStdString(), "3000");
    EXPECT_EQ(w->int_grid_files->cell(4, 1).toStdString(), "1500");
    EXPECT_EQ(w->int_grid_files->cell(2, 2).toStdString(), "1.95 KB");
    EXPECT_EQ(w->state.total_original_bytes, 9000u);
    EXPECT_EQ(w->state.total_optimized_bytes, 4500u);
    EXPECT_EQ(w->state.total_saved_bytes, 4500);
    EXPECT_EQ(w->state.progress_percent, 75);  // the last batch began at row 3 of 4
    EXPECT_EQ(w->status_text().left(std::string("  completed -  4.39 KB saved in ").size()).toStdString(),
              "  completed -  4.39 KB saved in ");
    EXPECT_TRUE(w->status_text().endsWith(" sec"));
    EXPECT_EQ(w->caption().toStdString(), "lumra");
    EXPECT_TRUE(w->state.run_completed);
    EXPECT_FALSE(w->int_button_report->isHidden());
    EXPECT_TRUE(w->int_button_stop->isHidden());
    EXPECT_FALSE(w->int_button_settings->isEnabled());
    EXPECT_TRUE(w->int_button_clear->isEnabled());
    EXPECT_FALSE(w->int_button_optimize->isEnabled());
    EXPECT_FALSE(w->int_paypal_text->isHidden());
    // The end of the run wrote the settings and counted it.
    EXPECT_EQ(lumra::read_int_setting(lumra::settings_file_path(), "Options", "Runs", -1), 1);

    // The report: exact bytes, opened with the desktop, window minimised.
    w->do_report();
    std::string csv = exchange_folder() + "/dravo.csv";
    ASSERT_EQ(opened, std::vector<std::string> {csv});
    std::string text = "file,insize,outsize,savings,purcent\n" + paths[0] + ",2.93 KB,1.46 KB,1.46 KB,50%\n" +
                       paths[1] + ",3.91 KB,1.95 KB,1.95 KB,50%\n" + paths[2] + ",1.95 KB,0.98 KB,0.98 KB,50%\n" +
                       "total,8.79 KB,4.39 KB,4.39 KB,50%\n";
    test_support::bytes expected;
    for (unsigned char c : text) {
        expected.push_back(c);
        expected.push_back(0);
    }
    EXPECT_EQ(test_support::read_file(csv), expected);
    EXPECT_TRUE(w->int_button_report->isHidden());
    EXPECT_TRUE(w->isMinimized());
}

struct mode_case {
    const char* name;
    int files;
    int multitask;
    std::size_t processes;
    int percent;
};

TEST_F(frontend_run, one_file_mode_for_a_single_file_and_background_runs) {
    const mode_case cases[] = {
        {"one file", 1, 0, 1, 50},
        {"two files", 2, 0, 2, 66},            // batches of one: R/2 = 1
        {"background run", 4, 4, 4, 80},       // one process per file whatever the sizes
        {"batch of small files", 4, 0, 2, 60}, // R is 5, b is 2: rows 1-2, 3-4
    };
    for (const auto& c : cases) {
        fake_engine engine;
        auto w = make_window(engine.folder());
        w->settings_multitask_list->setCurrentIndex(c.multitask);
        drop_files_of(*w, std::vector<int>(static_cast<std::size_t>(c.files), 1000));
        w->int_button_optimize_action();
        EXPECT_EQ(engine.log().size(), c.processes) << c.name;
        EXPECT_EQ(w->state.progress_percent, c.percent) << c.name;
        EXPECT_EQ(w->state.total_optimized_bytes, static_cast<std::uint64_t>(500 * c.files)) << c.name;
        if (c.multitask == 4) {
            EXPECT_EQ(engine.log()[0].rfind("-notime -process=4 ", 0), 0u) << c.name;
        }
    }
}

TEST_F(frontend_run, pause_takes_effect_between_processes_and_resume_continues) {
    fake_engine engine;
    auto w = make_window(engine.folder());
    w->settings_multitask_list->setCurrentIndex(4);
    auto paths = drop_files_of(*w, {1000, 2000, 3000});
    // "pause" pressed while the first process runs: the runner processes window events then.
    QTimer::singleShot(0, w.get(), [&] { w->int_button_stop->click(); });
    w->int_button_optimize_action();

    EXPECT_EQ(engine.log().size(), 1u);
    EXPECT_EQ(w->state.next_row, 2u);
    EXPECT_EQ(w->status_text().toStdString(), "  paused ");
    EXPECT_FALSE(w->int_button_resume->isHidden());
    EXPECT_TRUE(w->int_button_resume->isEnabled());
    EXPECT_TRUE(w->int_button_optimize->isEnabled());
    EXPECT_FALSE(w->int_button_settings->isEnabled());
    EXPECT_FALSE(w->state.run_completed);
    EXPECT_EQ(w->caption().toStdString(), " 25%  -  500 bytes saved");  // a paused run keeps it
    EXPECT_EQ(size_of(paths[1]), 2000u);

    w->int_button_resume->click();
    EXPECT_EQ(engine.log().size(), 3u);
    EXPECT_EQ(w->state.total_original_bytes, 6000u);
    EXPECT_EQ(w->state.total_optimized_bytes, 3000u);
    EXPECT_TRUE(w->state.run_completed);
    EXPECT_EQ(w->caption().toStdString(), "lumra");
    EXPECT_EQ(lumra::read_int_setting(lumra::settings_file_path(), "Options", "Runs", -1), 2);
}

TEST_F(frontend_run, clear_resets_list_totals_and_buttons) {
    fake_engine engine;
    auto w = make_window(engine.folder());
    drop_files_of(*w, {1000, 2000, 3000});
    w->int_button_optimize_action();
    w->int_button_clear->click();
    EXPECT_EQ(w->int_grid_files->row_count(), 1);
    EXPECT_EQ(w->int_grid_files->cell(0, 0).toStdString(), "file");
    EXPECT_EQ(w->state.total_original_bytes, 0u);
    EXPECT_EQ(w->state.planning_total_bytes, 0u);
    EXPECT_EQ(w->state.next_row, 1u);
    EXPECT_FALSE(w->state.run_completed);
    EXPECT_FALSE(w->state.files_present);
    EXPECT_TRUE(w->int_button_report->isHidden());
    EXPECT_TRUE(w->int_button_settings->isEnabled());
    EXPECT_FALSE(w->int_button_optimize->isEnabled());
    EXPECT_TRUE(w->accepts_dropped_files());
    EXPECT_EQ(w->status_text().toStdString(), "  v0.67 - ready ");
}

TEST_F(frontend_run, escape_minimises_the_window_also_during_a_run) {
    fake_engine engine;
    auto w = make_window(engine.folder());
    drop_files_of(*w, {1000});
    bool minimised_during_run = false;
    QTimer::singleShot(0, w.get(), [&] {
        press_key(*w, Qt::Key_Escape);  // through the key preview
        minimised_during_run = w->isMinimized();
    });
    w->int_button_optimize_action();
    EXPECT_TRUE(minimised_during_run);
    EXPECT_TRUE(w->state.run_completed);  // a minimised window still runs to the end
}

TEST_F(frontend_run, donation_prompt_at_the_thirty_second_run) {
    fake_engine engine;
    lumra::write_int_setting(lumra::settings_file_path(), "Options", "Runs", 31);
    auto w = make_window(engine.folder());
    drop_files_of(*w, {1000});
    w->int_button_optimize_action();
    EXPECT_EQ(w->status_text().toStdString(), "  if you want to support this work, consider making a donation ");
    EXPECT_EQ(w->runs, 1);
    EXPECT_EQ(lumra::read_int_setting(lumra::settings_file_path(), "Options", "Runs", -1), 1);
}

// Files listed more than once: by several drops, by one drop, through a link, or by a folder
// dropped with one of its files. The images folder holds "dir" with "a.png" (1,000 bytes) and
// "b.jpg" (2,000 bytes), "link.png" (a link to dir/a.png), and "gone.png", which is removed
// between the drop and the run. A row whose file an earlier row ran, unchanged since, starts
// no process and saves nothing.
// One engine process is never given a file several times (the fake engine halves it each time it is
// named), and each row reads its own sizes, not those around the whole process: else each row would
// show the whole saving, and the status and the report would count it once per row. Nor does every
// row run its file again, which under a lossy setting would encode the picture once per row.
struct repeat_case {
    const char* name;
    std::vector<std::vector<const char*>> drops;  // each drop's paths in the images folder
    std::size_t processes;
};

TEST_F(frontend_run, a_file_listed_several_times_is_run_once) {
    const repeat_case cases[] = {
        // R is 7 and a batch may hold 3 rows: a; a, a (no process) and b; b, b (no process).
        {"the same PNG and JPEG three times in one drop",
         {{"dir/a.png", "dir/a.png", "dir/a.png", "dir/b.jpg", "dir/b.jpg", "dir/b.jpg"}}, 2},
        // a b; then four rows that start nothing.
        {"the same two files in three drops", {{"dir/a.png", "dir/b.jpg"}, {"dir/a.png", "dir/b.jpg"}, {"dir/a.png", "dir/b.jpg"}}, 1},
        // R is 4 and a batch may hold 2 rows: the folder's two files, then a alone, which
        // starts nothing.
        {"a folder dropped with one of its files", {{"dir", "dir/a.png"}}, 1},
        // R is 5, 2 rows a batch: link; then a (no process) and b; then link (no process).
        {"a link to a file dropped beside it", {{"link.png", "dir/a.png", "dir/b.jpg", "link.png"}}, 2},
        // R is 5, 2 rows a batch: a gone, then gone b. A file that cannot be read is always
        // sent: the engine tells what became of it.
        {"a file that is gone when its turn comes, listed twice", {{"dir/a.png", "gone.png", "gone.png", "dir/b.jpg"}}, 2},
    };
    for (const repeat_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_exchange_folder();
        temp_folder images;
        ASSERT_EQ(mkdir((images / "dir").c_str(), 0755), 0);
        test_support::write_file(images / "dir/a.png", std::string(1000, 'x'));
        test_support::write_file(images / "dir/b.jpg", std::string(2000, 'x'));
        test_support::write_file(images / "gone.png", std::string(3000, 'x'));
        ASSERT_EQ(symlink((images / "dir/a.png").c_str(), (images / "link.png").c_str()), 0);
        fake_engine engine;
        auto w = make_window(engine.folder());
        for (const auto& drop : c.drops) {
            std::vector<std::string> paths;
            for (const char* name : drop) paths.push_back(images / name);
            ASSERT_TRUE(drag_and_drop(*w, paths));
        }
        ASSERT_TRUE(std::filesystem::remove(images / "gone.png"));
        click(*w->int_button_optimize);
        EXPECT_EQ(engine.log().size(), c.processes);
        expect_each_file_run_once(*w, engine, {{images / "dir/a.png", 1000}, {images / "dir/b.jpg", 2000}});
    }
}

// A file listed twice, run by its first row, and changed or not while the run is paused: its
// second row runs it again only when it changed. What the list remembers of its runs also
// holds for rows added after the run completed, and "clear" forgets it.
TEST_F(frontend_run, a_file_changed_since_its_run_is_run_again) {
    for (const file_change& c : file_changes()) {
        SCOPED_TRACE(c.name);
        clear_exchange_folder();
        fake_engine engine;
        auto w = make_window(engine.folder());
        w->settings_multitask_list->setCurrentIndex(4);  // one process per row: a pause after the first
        const std::string a = images_ / "a.png";
        test_support::write_file(a, std::string(1000, 'x'));
        back_up(a, images_ / "backup.png");
        ASSERT_TRUE(drag_and_drop(*w, {a, a}));
        QTimer::singleShot(0, w.get(), [&] { w->int_button_stop->click(); });
        w->int_button_optimize_action();
        ASSERT_EQ(w->state.next_row, 2u);
        ASSERT_EQ(engine.log().size(), 1u);
        c.change(a, images_ / "backup.png");
        const std::uintmax_t changed = size_of(a);

        w->int_button_resume->click();
        ASSERT_TRUE(w->state.run_completed);
        EXPECT_EQ(engine.log().size(), c.runs_again ? 2u : 1u);
        EXPECT_EQ(w->int_grid_files->cell(3, 2).toULongLong(), changed);
        EXPECT_EQ(w->int_grid_files->cell(4, 2).toULongLong(), size_of(a));
        EXPECT_EQ(w->int_grid_files->cell(4, 2).toULongLong(), c.runs_again ? changed / 2 : changed);
        const std::int64_t saved = 500 + static_cast<std::int64_t>(changed - size_of(a));
        EXPECT_EQ(w->state.total_saved_bytes, saved);
        EXPECT_EQ(w->status_text().toStdString().rfind(lumra::completed_text(saved) + " in ", 0), 0u);

        // Rows added to the completed list: the file as the last run left it starts nothing.
        take_drops_again(*w);
        ASSERT_TRUE(drag_and_drop(*w, {a}));
        click(*w->int_button_optimize);
        EXPECT_EQ(w->int_grid_files->row_count(), 4);
        EXPECT_EQ(w->int_grid_files->cell(4, 3).toStdString(), std::to_string(size_of(a)));
        EXPECT_EQ(engine.log().size(), c.runs_again ? 2u : 1u);
        EXPECT_EQ(w->state.total_saved_bytes, saved);

        // A new list runs it again.
        w->int_button_clear->click();
        ASSERT_TRUE(drag_and_drop(*w, {a}));
        click(*w->int_button_optimize);
        EXPECT_EQ(engine.log().size(), c.runs_again ? 3u : 2u);
        EXPECT_EQ(w->int_grid_files->cell(4, 1).toULongLong(), size_of(a));
        EXPECT_LT(size_of(a), c.runs_again ? changed / 2 : changed);
    }
}

// The real engine over files listed several times, each run once; then, written back as they
// were and listed again, run once more. The result of every file is that of one run of the
// engine over a copy of it: the same size and the same pixels. Under the lossy setting each
// run of a photo encodes it again and loses detail; its PNG here is listed three times (one
// drop, a second drop, its folder beside it).
struct real_repeat_case {
    const char* name;
    bool lossless;
    std::vector<const char*> files;  // in the folder "dir"; "photo.png" is the sample photo as a PNG
    std::vector<std::vector<const char*>> drops;  // names of "dir" or of its files
};

TEST_F(frontend_run, real_engine_runs_a_file_listed_several_times_once) {
    const real_repeat_case cases[] = {
        {"lossless, a JPEG and a PNG", true, {"photo.jpg", "gradient.png"},
         {{"gradient.png", "gradient.png", "gradient.png", "photo.jpg", "photo.jpg", "photo.jpg"}, {"photo.jpg", "dir"}}},
        {"lossy, a photo as a PNG", false, {"photo.png"}, {{"photo.png"}, {"photo.png", "dir"}}},
    };
    const std::string samples = SAMPLES_FOLDER;
    for (const real_repeat_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_exchange_folder();
        if (c.lossless) {
            // Profiles kept, as in the run of the samples below.
            lumra::write_int_setting(lumra::settings_file_path(), "Options", "EnableLossyCompression", 1);
            lumra::write_int_setting(lumra::settings_file_path(), "Options", "ImageTosRGB", 1);
        }
        fake_engine_options logged;
        logged.real_engine = CORE_BINARY;
        fake_engine engine(logged);
        auto w = make_window(engine.folder());
        temp_folder images;
        temp_folder references;
        const std::string dir = images / "dir";
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        std::vector<std::pair<std::string, std::uintmax_t>> files;
        std::vector<test_support::bytes> originals;
        for (const std::string name : c.files) {
            const std::string path = dir + "/" + name;
            if (name == "photo.png") {
                write_photo_png(path);
            } else {
                std::filesystem::copy_file(samples + "/" + name, path);
            }
            files.emplace_back(path, size_of(path));
            originals.push_back(test_support::read_file(path));
        }
        auto drop_all = [&](const std::vector<std::vector<const char*>>& drops) {
            for (const auto& drop : drops) {
                std::vector<std::string> paths;
                for (const std::string name : drop) paths.push_back(name == "dir" ? dir : dir + "/" + name);
                ASSERT_TRUE(drag_and_drop(*w, paths));
            }
        };
        drop_all(c.drops);
        click(*w->int_button_optimize);
        ASSERT_FALSE(engine.log().empty());

        // One run of the engine, with the window's switches, over a copy of each file.
        const std::vector<std::string> switches = logged_switches(engine.log().front());
        std::vector<std::string> reference_of;
        for (std::size_t i = 0; i < files.size(); ++i) {
            reference_of.push_back(references / std::filesystem::path(files[i].first).filename().string());
            run_engine_once(switches, originals[i], reference_of.back());
        }
        auto expect_one_run = [&] {
            for (std::size_t i = 0; i < files.size(); ++i) expect_same_image(files[i].first, reference_of[i]);
        };
        expect_one_run();
        EXPECT_LT(size_of(files[0].first), files[0].second);  // the photo gets smaller
        expect_each_file_run_once(*w, engine, files);

        // Written back as they were (another size or time: changed since their runs) and
        // dropped again on the completed list: each runs once more.
        for (std::size_t i = 0; i < files.size(); ++i) test_support::write_file(files[i].first, originals[i]);
        w->showNormal();  // the report minimised the window; restored, it takes drops again
        QApplication::processEvents();
        drop_all({{c.files.begin(), c.files.end()}});
        click(*w->int_button_optimize);
        expect_one_run();
        expect_each_file_run_once(*w, engine, files, 2);
    }
}

// A photo run once, then restored from its backup onto the very inode it had as its run started,
// with its size and time: a restore (rsync, or rm and cp -a) often lands on the inode the engine
// freed. It holds its original again, so it runs again, and ends as one run of the engine over
// the original.
TEST_F(frontend_run, real_engine_runs_a_file_restored_onto_its_first_inode_again) {
    fake_engine_options logged;
    logged.real_engine = CORE_BINARY;
    logged.keeps_listed_inodes = true;
    fake_engine engine(logged);
    auto w = make_window(engine.folder());
    const std::string photo = images_ / "photo.png";
    write_photo_png(photo);
    const test_support::bytes original = test_support::read_file(photo);
    const std::optional<lumra::file_state> first = lumra::state_of(photo);
    ASSERT_TRUE(drag_and_drop(*w, {photo}));
    click(*w->int_button_optimize);
    ASSERT_TRUE(w->state.run_completed);
    ASSERT_LT(size_of(photo), original.size());

    ASSERT_EQ(rename((photo + ".listed").c_str(), photo.c_str()), 0);
    ASSERT_EQ(lumra::state_of(photo), first);
    take_drops_again(*w);
    ASSERT_TRUE(drag_and_drop(*w, {photo}));
    click(*w->int_button_optimize);
    EXPECT_EQ(engine.log().size(), 2u);
    EXPECT_EQ(w->int_grid_files->cell(3, 2).toULongLong(), original.size());
    EXPECT_EQ(w->int_grid_files->cell(4, 2).toULongLong(), size_of(photo));

    temp_folder references;
    run_engine_once(logged_switches(engine.log().front()), original, references / "photo.png");
    expect_same_image(photo, references / "photo.png");
}

// A file the engine refused (read-only) and one it failed (a second hard link) keep their bytes:
// listed again once the cause is gone, each runs again and ends as one run of the engine over
// it, and the closing status counts the files by their last runs.
TEST_F(frontend_run, real_engine_runs_refused_and_failed_files_again_once_mended) {
    fake_engine_options logged;
    logged.real_engine = CORE_BINARY;
    fake_engine engine(logged);
    auto w = make_window(engine.folder());
    const std::vector<std::string> files = {images_ / "locked.jpg", images_ / "linked.png"};
    const std::string second_link = images_ / "second-link.png";
    std::filesystem::copy_file(std::string(SAMPLES_FOLDER) + "/photo.jpg", files[0]);
    write_photo_png(files[1]);
    std::vector<test_support::bytes> originals;
    for (const std::string& f : files) originals.push_back(test_support::read_file(f));
    ASSERT_EQ(chmod(files[0].c_str(), 0444), 0);
    ASSERT_EQ(link(files[1].c_str(), second_link.c_str()), 0);
    ASSERT_TRUE(drag_and_drop(*w, files));
    click(*w->int_button_optimize);
    ASSERT_TRUE(w->state.run_completed);
    EXPECT_EQ(w->int_grid_files->cell(2, 1).toStdString(), "refused");
    EXPECT_EQ(w->int_grid_files->cell(2, 2).toStdString(), "failed");
    EXPECT_EQ(w->status_text().toStdString().rfind("  1 file failed, 1 refused - no savings in ", 0), 0u)
        << w->status_text().toStdString();

    ASSERT_EQ(chmod(files[0].c_str(), 0644), 0);
    ASSERT_EQ(unlink(second_link.c_str()), 0);
    take_drops_again(*w);
    ASSERT_TRUE(drag_and_drop(*w, files));
    click(*w->int_button_optimize);
    ASSERT_TRUE(w->state.run_completed);
    // R is 3 in the first run, a batch a file; 5 in the second, one batch of both.
    ASSERT_EQ(engine.log().size(), 3u);
    EXPECT_EQ(engine.log().back().substr(engine.log().back().find(" /")), " " + files[0] + " " + files[1]);
    temp_folder references;
    std::int64_t saved = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const int row = 3 + static_cast<int>(i);
        EXPECT_EQ(w->int_grid_files->cell(2, row).toStdString(), lumra::size_text(static_cast<std::int64_t>(size_of(files[i]))));
        const std::string reference = references / std::filesystem::path(files[i]).filename().string();
        run_engine_once(logged_switches(engine.log().front()), originals[i], reference);
        expect_same_image(files[i], reference);
        saved += static_cast<std::int64_t>(originals[i].size()) - static_cast<std::int64_t>(size_of(files[i]));
    }
    EXPECT_GT(saved, 0);
    EXPECT_EQ(w->status_text().toStdString().rfind(lumra::completed_text(saved) + " in ", 0), 0u)
        << w->status_text().toStdString();
}

TEST_F(frontend_run, real_engine_shrinks_samples_losslessly) {
    // Lossless, profiles kept (the engine refuses a lossless run that converts to sRGB).
    lumra::write_int_setting(lumra::settings_file_path(), "Options", "EnableLossyCompression", 1);
    lumra::write_int_setting(lumra::settings_file_path(), "Options", "ImageTosRGB", 1);
    lumra::write_int_setting(lumra::settings_file_path(), "Options", "JPEGCompressionLevel", 2);
    std::string core = CORE_BINARY;
    auto w = make_window(core.substr(0, core.rfind('/') + 1));
    ASSERT_EQ(w->status_text().toStdString(), "  v0.67 - ready ");
    std::vector<std::string> paths;
    for (const char* name : {"photo.jpg", "photo-progressive.jpg", "gradient.png"}) {
        std::string path = images_ / name;
        std::filesystem::copy_file(std::string(SAMPLES_FOLDER) + "/" + name, path);
        paths.push_back(path);
    }
    EXPECT_TRUE(drag_and_drop(*w, {images_.path()}));
    ASSERT_EQ(w->int_grid_files->row_count(), 4);
    w->int_button_optimize_action();

    std::uint64_t before = 0;
    std::uint64_t after = 0;
    for (int row = 1; row < 4; ++row) {
        std::string path = w->int_grid_files->cell(0, row).toStdString();
        std::uint64_t s0 = std::filesystem::file_size(std::string(SAMPLES_FOLDER) + path.substr(path.rfind('/')));
        std::uint64_t s1 = std::filesystem::file_size(path);
        EXPECT_EQ(w->int_grid_files->cell(3, row).toULongLong(), s0) << path;
        EXPECT_EQ(w->int_grid_files->cell(4, row).toULongLong(), s1) << path;
        EXPECT_LE(s1, s0) << path;
        before += s0;
        after += s1;
    }
    EXPECT_LT(after, before);  // the JPEG files transcode smaller
    EXPECT_EQ(w->state.total_original_bytes, before);
    EXPECT_EQ(w->state.total_optimized_bytes, after);
    EXPECT_TRUE(w->status_text().startsWith("  completed -  "));
}

}  // namespace
