// Filling the file list: dropped files and folders, the command line's paths, duplicates, the
// drop label, and autorun.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/front_settings.h"
#include "tests/frontend/window_support.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace frontend_test;
using test_support::temp_folder;
using test_support::write_file;

// Each test gets a fresh fake engine and a temporary images folder, and SetUp empties the exchange
// folder so no state carries over from an earlier test.
class frontend_file_rows : public ::testing::Test {
protected:
    void SetUp() override { clear_exchange_folder(); }

    // Reads column 0 from row 1 down, skipping row 0, so an empty list gives an empty vector.
    static std::vector<std::string> listed(lumra::TfrmMain& w) {
        std::vector<std::string> rows;
        for (int r = 1; r < w.int_grid_files->row_count(); ++r) rows.push_back(w.int_grid_files->cell(0, r).toStdString());
        return rows;
    }

    fake_engine engine_;
    temp_folder images_;
};

TEST_F(frontend_file_rows, dropped_folder_and_duplicate_files) {
    // Each file is 2048 bytes; the test expects only a.PNG and b.Jpeg from the folder, so
    // extension case does not matter, while .gif and a name that merely contains .jpg are left
    // out.
    for (const char* name : {"a.PNG", "b.Jpeg", "c.gif", "d.jpg.txt"}) write_file(images_ / name, std::string(2048, 'x'));
    auto w = make_window(engine_.folder());
    EXPECT_TRUE(w->accepts_dropped_files());  // the first resize at showing turned dropping on
    EXPECT_FALSE(w->int_drag_drop_text->isHidden());
    EXPECT_TRUE(drag_and_drop(*w, {images_.path(), images_ / "a.PNG"}));
    auto rows = listed(*w);
    ASSERT_EQ(rows.size(), 3u);
    // The folder's two rows come first in no fixed order, so they are sorted before comparing; the
    // file dropped on its own comes after them.
    std::vector<std::string> from_folder(rows.begin(), rows.begin() + 2);
    std::sort(from_folder.begin(), from_folder.end());
    EXPECT_EQ(from_folder, (std::vector<std::string> {images_ / "a.PNG", images_ / "b.Jpeg"}));
    EXPECT_EQ(rows[2], images_ / "a.PNG");  // dropped twice, listed twice
    // 2048 bytes over 1024 gives the "2.00 KB" in the size column.
    EXPECT_EQ(w->int_grid_files->cell(1, 1).toStdString(), "2.00 KB");
    EXPECT_EQ(w->int_grid_files->fixed_rows(), 1);
    EXPECT_TRUE(w->int_drag_drop_text->isHidden());
    EXPECT_TRUE(w->int_button_optimize->isEnabled());
    EXPECT_TRUE(w->int_button_clear->isEnabled());
    EXPECT_EQ(w->status_text().toStdString(), "  click on files to preview or optimize ");
    EXPECT_TRUE(w->accepts_dropped_files());

    // The folder's files run in one batch; the duplicate's row finds its file as that run left
    // it and starts no process.
    w->int_button_optimize_action();
    // The third row's original is 1024, not 2048, because the batch had already halved a.PNG; in
    // and out are both 1024, so the duplicate saves nothing.
    EXPECT_EQ(engine_.log().size(), 1u);
    EXPECT_EQ(w->state.total_original_bytes, 2048u + 2048u + 1024u);
    EXPECT_EQ(w->state.total_optimized_bytes, 1024u + 1024u + 1024u);
}

// Neither file gives a row, yet the drop still reports success and the window stays in its ready
// state.
TEST_F(frontend_file_rows, only_other_files_leave_the_list_empty) {
    write_file(images_ / "c.gif", std::string("x"));
    auto w = make_window(engine_.folder());
    EXPECT_TRUE(drag_and_drop(*w, {images_ / "c.gif", images_ / "missing.png"}));
    EXPECT_EQ(w->int_grid_files->row_count(), 1);
    EXPECT_FALSE(w->int_button_optimize->isEnabled());
    EXPECT_FALSE(w->int_drag_drop_text->isHidden());
    EXPECT_EQ(w->status_text().toStdString(), "  v0.67 - ready ");
    EXPECT_TRUE(w->accepts_dropped_files());
}

TEST_F(frontend_file_rows, lossless_method_shows_the_ready_message) {
    // With this setting at 1, a drop leaves the ready text in place of the click-to-preview prompt
    // seen in the first test.
    lumra::write_int_setting(lumra::settings_file_path(), "Options", "EnableLossyCompression", 1);
    write_file(images_ / "a.png", std::string("x"));
    auto w = make_window(engine_.folder());
    EXPECT_TRUE(drag_and_drop(*w, {images_ / "a.png"}));
    EXPECT_EQ(w->status_text().toStdString(), "  v0.67 - ready ");
}

TEST_F(frontend_file_rows, command_line_paths_after_the_timer_and_autorun_closes) {
    write_file(images_ / "a.jpg", std::string(1000, 'x'));
    write_file(images_ / "b.png", std::string(3000, 'x'));
    // Autorun 2 makes the window run the list and then close.
    lumra::write_int_setting(lumra::settings_file_path(), "Options", "Autorun", 2);
    auto w = make_window(engine_.folder(), nullptr,
                         {images_ / "a.jpg", images_ / "missing.png", images_ / "b.png"});
    // Command-line paths are not listed until the timer fires, so only the header row exists here.
    EXPECT_EQ(w->int_grid_files->row_count(), 1);
    w->tmrMainTimer();
    // One tick is enough: the timer stops itself after adding the paths.
    EXPECT_FALSE(w->tmrMain->isActive());
    // The missing file gets no row.
    ASSERT_EQ(listed(*w), (std::vector<std::string> {images_ / "a.jpg", images_ / "b.png"}));
    EXPECT_EQ(w->int_grid_files->fixed_rows(), 0);  // unlike a drop
    // Autorun "optimize files and close when finished" ran the list and closed the window.
    EXPECT_EQ(engine_.log().size(), 2u);
    EXPECT_TRUE(w->state.run_completed);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(frontend_file_rows, relative_command_line_paths_reach_the_engine) {
    // The engine runs in the program's folder, not in the folder the program was started from.
    write_file(images_ / "-dash.png", std::string(1000, 'x'));
    // The current folder is switched only while the timer adds the path, so "-dash.png" resolves
    // against the images folder, and it is restored before the engine runs.
    std::string old = std::filesystem::current_path();
    std::filesystem::current_path(images_.path());
    auto w = make_window(engine_.folder(), nullptr, {"-dash.png"});
    w->tmrMainTimer();
    std::filesystem::current_path(old);
    ASSERT_EQ(listed(*w).size(), 1u);
    w->int_button_optimize_action();
    // 1000 halved to 500 shows the engine found the file despite its leading dash and its
    // different working folder.
    EXPECT_EQ(w->state.total_optimized_bytes, 500u);
}

// Autorun 1 starts the run on the drop but must not close the window afterwards.
TEST_F(frontend_file_rows, autorun_wait_keeps_the_window) {
    write_file(images_ / "a.png", std::string(1000, 'x'));
    lumra::write_int_setting(lumra::settings_file_path(), "Options", "Autorun", 1);
    auto w = make_window(engine_.folder());
    EXPECT_TRUE(drag_and_drop(*w, {images_ / "a.png"}));
    EXPECT_TRUE(wait_until([&w] { return w->state.run_completed; }));
    // Pending events are handled first, so a close, if one were queued, would already show in
    // isVisible.
    QApplication::processEvents();
    EXPECT_TRUE(w->isVisible());
}

TEST_F(frontend_file_rows, minimising_hides_the_drop_label_and_restoring_brings_it_back) {
    auto w = make_window(engine_.folder());
    w->showMinimized();
    QApplication::processEvents();
    // FormResize is called only after the events have been handled, so it sees the minimised state
    // and hides the label; after restoring, the same call shows it again.
    w->FormResize();
    EXPECT_TRUE(w->int_drag_drop_text->isHidden());
    w->showNormal();
    QApplication::processEvents();
    w->FormResize();
    EXPECT_FALSE(w->int_drag_drop_text->isHidden());
}

}  // namespace
