// Faults a user met with the main window, each replayed through the window's own event path:
// drags entering and dropped on the window, clicks on its buttons, boxes and rows, keys through
// its key preview, and a close from the window system. Every case says what the window must do.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWindow>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frontend/cppAbout.h"
#include "frontend/engine_runner.h"
#include "frontend/front_settings.h"
#include "tests/frontend/window_support.h"
#include "tests/support/file_bytes.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace frontend_test;
using test_support::temp_folder;
using test_support::write_file;

// One case's world: an engine, a folder of images, the window over them.
struct scene {
    // no_engine is set after construction and must be set before open is called.
    explicit scene(const fake_engine_options& options) : engine(options) {}

    // The window over the fake engine, or over an empty folder when `no_engine`.
    lumra::TfrmMain& open(std::vector<std::string> arguments = {}) {
        // The window looks for its engine in the folder passed here. The empty folder is given
        // with a trailing slash, in the same form engine.folder() has, since a path is built by
        // appending "core" to it. Anything the window opens, such as the report, is collected in
        // opened.
        w = make_window(no_engine ? empty.path() + "/" : engine.folder(), &opened, std::move(arguments));
        return *w;
    }
    std::string image(const std::string& name, std::size_t size) {
        std::string path = images / name;
        // The file holds only 'x' bytes. Its byte count is what the rows and totals show, and what
        // the cases expect the fake engine to halve.
        write_file(path, std::string(size, 'x'));
        return path;
    }
    [[nodiscard]] std::vector<std::string> rows() const {
        std::vector<std::string> out;
        // Row 0 is the header. Column 0 is read as raw bytes, so a name that is not UTF-8 compares
        // exactly.
        for (int r = 1; r < w->int_grid_files->row_count(); ++r) out.push_back(w->int_grid_files->cell_bytes(0, r));
        return out;
    }
    [[nodiscard]] std::string status() const { return w->status_text().toStdString(); }
    [[nodiscard]] std::string cell(int col, int row) const { return w->int_grid_files->cell(col, row).toStdString(); }
    // Returns -1 when the settings file has no Runs value.
    static int stored_runs() { return lumra::read_int_setting(lumra::settings_file_path(), "Options", "Runs", -1); }

    bool no_engine = false;
    fake_engine engine;
    temp_folder images;
    temp_folder empty;
    std::vector<std::string> opened;
    std::unique_ptr<lumra::TfrmMain> w;
};

// Closes every preview window that opens with Esc through its key preview, and counts them.
class preview_closer {
public:
    // Polls every 10 ms. It skips a preview window that is hidden or still busy, and counts a
    // window only when its pointer differs from the last one seen.
    explicit preview_closer(lumra::TfrmMain& main) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this, &main] {
            lumra::TfrmAbout* p = main.preview_window();
            if (p == nullptr || !p->isVisible() || p->preview_busy) return;
            if (p != last_) ++opened_;
            last_ = p;
            press_key(*p, Qt::Key_Escape);
        });
        timer_.start();
    }
    [[nodiscard]] int opened() const { return opened_; }

private:
    QTimer timer_;
    lumra::TfrmAbout* last_ = nullptr;
    int opened_ = 0;
};

// Builds walked/a.png and walked/sub/b.jpg, then adds `links` symbolic links in sub that point
// back to walked, so walking the folder meets a cycle. Whatever the link count, each file must be
// listed once: totals of 3000 bytes original and 1500 optimized, since each file is expected to
// halve.
void links_back(scene& s, int links) {
    const std::string dir = s.images / "walked";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    write_file(dir + "/a.png", std::string(1000, 'x'));
    write_file(dir + "/sub/b.jpg", std::string(2000, 'x'));
    for (int i = 0; i < links; ++i) {
        ASSERT_EQ(symlink(dir.c_str(), (dir + "/sub/back" + std::to_string(i)).c_str()), 0);
    }
    lumra::TfrmMain& w = s.open();
    ASSERT_TRUE(drag_and_drop(w, {dir}));
    std::vector<std::string> rows = s.rows();
    // The order of the walk is not fixed, so the rows are sorted before comparing.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string> {dir + "/a.png", dir + "/sub/b.jpg"}));
    click(*w.int_button_optimize);
    EXPECT_EQ(w.state.total_original_bytes, 3000u);
    EXPECT_EQ(w.state.total_optimized_bytes, 1500u);
}

// A run whose engine fails: every row says so, and so does the status.
void run_fails(scene& s) {
    lumra::TfrmMain& w = s.open();
    const std::string a = s.image("a.png", 1000);
    const std::string b = s.image("b.png", 2000);
    ASSERT_TRUE(drag_and_drop(w, {a, b}));
    click(*w.int_button_optimize);
    // Column 2 of both rows reads "failed", and column 4 keeps the original byte count, 2000 for
    // b.
    EXPECT_EQ(s.cell(2, 1), "failed");
    EXPECT_EQ(s.cell(2, 2), "failed");
    EXPECT_EQ(s.cell(4, 2), "2000");
    // An rfind at position 0 tests for a prefix: the elapsed time that follows varies from run to
    // run.
    EXPECT_EQ(s.status().rfind("  2 files failed - no savings in ", 0), 0u) << s.status();
    EXPECT_EQ(std::filesystem::file_size(a), 1000u);
}

void resize(lumra::TfrmMain& w) {
    // The events are processed after each step, so the window handles the minimise and the restore
    // as two separate changes.
    w.showMinimized();
    QApplication::processEvents();
    w.showNormal();
    QApplication::processEvents();
}

// A window without an engine it can run stays locked, also after a resize, which turns
// dropping on again: a drop adds no row (its files could only fail), and the status says what
// is missing.
void stays_locked(scene& s, const std::string& missing) {
    lumra::TfrmMain& w = s.open();
    EXPECT_EQ(s.status(), missing);
    EXPECT_FALSE(w.int_button_settings->isEnabled());
    resize(w);
    EXPECT_FALSE(drag_and_drop(w, {s.image("a.png", 1000)}));
    EXPECT_TRUE(s.rows().empty());
    EXPECT_FALSE(w.int_button_optimize->isEnabled());
    EXPECT_FALSE(w.int_button_settings->isEnabled());
    EXPECT_EQ(s.status(), missing);
    // An empty log means no engine process was started.
    EXPECT_TRUE(s.engine.log().empty());
}

struct fault_case {
    const char* name;
    // Printed with the case name in the scoped trace, so a failure says what was expected.
    const char* pins;  // what the window must do
    fake_engine_options engine;
    bool no_engine;
    std::function<void(scene&)> replay;
};

// Starts from default options and applies one change, so each case lists only the option it
// changes.
fake_engine_options with(const std::function<void(fake_engine_options&)>& change) {
    fake_engine_options o;
    change(o);
    return o;
}

const fault_case fault_cases[] = {
    {"one link back to a dropped folder", "lists every file once and counts its saving once", {}, false,
     [](scene& s) { links_back(s, 1); }},
    {"two links back to a dropped folder", "the walk ends: the window answers and the list stays bounded", {}, false,
     [](scene& s) { links_back(s, 2); }},

    {"a name that is not UTF-8", "the engine gets the file's own name, and the row and the totals show the file", {},
     false,
     [](scene& s) {
         // The file is written before the window opens. Its name holds bytes that are not valid
         // UTF-8.
         const std::string name = s.image("caf\xe9 \xff.png", 1000);
         lumra::TfrmMain& w = s.open();
         ASSERT_TRUE(drag_and_drop(w, {name}));
         ASSERT_EQ(s.rows(), std::vector<std::string> {name});
         // 1000 / 1024 = 0.976 shows as 0.98 KB. After the run, 500 / 1024 = 0.488 shows as 0.49
         // KB.
         EXPECT_EQ(s.cell(1, 1), "0.98 KB");
         click(*w.int_button_optimize);
         ASSERT_EQ(s.engine.log().size(), 1u);
         // The engine gets the first-start switch text followed by the name's bytes exactly as
         // written.
         EXPECT_EQ(s.engine.log()[0], "-notime -png-s1 -jpg-s0 -rotate -q=84 -srgb " + name);
         EXPECT_EQ(std::filesystem::file_size(name), 500u);
         EXPECT_EQ(s.cell(2, 1), "0.49 KB");
         EXPECT_EQ(w.state.total_original_bytes, 1000u);
         EXPECT_EQ(w.state.total_optimized_bytes, 500u);
     }},

    {"no engine beside the program", "the window stays locked after a resize and names the missing engine", {},
     true, [](scene& s) { stays_locked(s, "  error: engine core not found "); }},
    {"an engine that cannot be executed", "the window stays locked after a resize and says the engine cannot run",
     with([](fake_engine_options& o) { o.executable = false; }), false,
     [](scene& s) { stays_locked(s, "  error: engine core cannot be executed "); }},
    {"an engine installed while the window is locked", "the next drop finds it: the window unlocks and runs the file",
     {}, true,
     [](scene& s) {
         lumra::TfrmMain& w = s.open();
         ASSERT_EQ(s.status(), "  error: engine core not found ");
         // The engine is copied into the very folder the locked window was given, then made
         // executable. Nothing happens until the next drop makes the window look again.
         const std::string installed = s.empty / "core";
         std::filesystem::copy_file(s.engine.folder() + "core", installed);
         ASSERT_EQ(chmod(installed.c_str(), 0755), 0);
         const std::string a = s.image("a.png", 1000);
         ASSERT_TRUE(drag_and_drop(w, {a}));
         EXPECT_EQ(s.rows(), std::vector<std::string> {a});
         EXPECT_TRUE(w.int_button_settings->isEnabled());
         EXPECT_EQ(s.status(), "  click on files to preview or optimize ");
         click(*w.int_button_optimize);
         EXPECT_EQ(s.engine.log().size(), 1u);
         EXPECT_EQ(std::filesystem::file_size(a), 500u);
         EXPECT_EQ(s.cell(2, 1), "0.49 KB");
     }},
    {"an engine that exits with a failure", "the rows show the failure, not files that could not shrink",
     with([](fake_engine_options& o) { o.optimize_exit_code = 2; }), false, [](scene& s) { run_fails(s); }},
    {"an engine that crashes", "the rows show the crash as a failure, not files that could not shrink",
     with([](fake_engine_options& o) { o.optimize_crashes = true; }), false, [](scene& s) { run_fails(s); }},

    {"quick clicks on two rows during a preview check", "one engine at a time, and one preview",
     with([](fake_engine_options& o) { o.check_delay = "0.3"; }), false,
     [](scene& s) {
         lumra::TfrmMain& w = s.open();
         const std::string a = s.images / "a.png";
         const std::string b = s.images / "b.png";
         // Real 20 by 20 PNGs, since these rows are clicked for a preview rather than only
         // optimized.
         write_png(a, 20, 20);
         write_png(b, 20, 20);
         write_png(s.images / "view.png", 20, 20);
         ASSERT_TRUE(drag_and_drop(w, {a, b}));
         preview_closer closer(w);
         // The second click lands while the check of the first one runs.
         when([&s] { return s.engine.log().size() == 1; }, [&w] { click_row(w, 2); });
         click_row(w, 1);
         // Only row 1's check and its original preview reach the engine; the click on row 2 during
         // the check starts no process.
         EXPECT_EQ(s.engine.log(), (std::vector<std::string> {"-preview-check " + a, "-preview-original " + a}));
     }},

    {"autorun 'close when finished' with a drop in the first second",
     "the start timer waits for the run: the window closes after it, the engine is never killed",
     with([](fake_engine_options& o) { o.optimize_delay = "0.3"; }), false,
     [](scene& s) {
         // Autorun 2 is the 'close when finished' mode this case names, written before the window
         // reads its settings.
         lumra::write_int_setting(lumra::settings_file_path(), "Options", "Autorun", 2);
         const std::string named = s.image("named.png", 2000);
         const std::string dropped = s.image("dropped.png", 1000);
         // The named file comes only from the command line, which the start timer handles.
         lumra::TfrmMain& w = s.open({named});
         w.tmrMain->setInterval(50);  // fires while the dropped file's engine runs
         w.tmrMain->start();
         ASSERT_TRUE(drag_and_drop(w, {dropped}));
         ASSERT_TRUE(wait_until([&w] { return !w.isVisible(); }));
         auto log = s.engine.log();
         // The dropped file runs first and the named one second, each halved: 1000 to 500 and 2000
         // to 1000.
         ASSERT_EQ(log.size(), 2u);
         EXPECT_NE(log[0].find(dropped), std::string::npos);
         EXPECT_NE(log[1].find(named), std::string::npos);
         EXPECT_EQ(std::filesystem::file_size(dropped), 500u);
         EXPECT_EQ(std::filesystem::file_size(named), 1000u);
     }},

    {"autorun 'close when finished' whose run ends before the start timer fires",
     "the program closes once the run ends, before the timer fires", {}, false,
     [](scene& s) {
         lumra::write_int_setting(lumra::settings_file_path(), "Options", "Autorun", 2);
         lumra::TfrmMain& w = s.open();
         // 60 s keeps the timer waiting long after the dropped file's run has ended.
         w.tmrMain->start(60000);  // as at start-up, and sure to be still waiting when the run ends
         const std::string a = s.image("a.png", 1000);
         ASSERT_TRUE(drag_and_drop(w, {a}));
         EXPECT_TRUE(w.isVisible());  // the run starts after the drop's delivery
         ASSERT_TRUE(wait_until([&w] { return !w.isVisible(); }));
         // The window closed while the start timer was still pending.
         EXPECT_TRUE(w.tmrMain->isActive());
         EXPECT_EQ(std::filesystem::file_size(a), 500u);
     }},

    {"autorun 'close when finished' over a drop, then command-line paths that add nothing",
     "the window waits for the command line's paths, then closes when they add nothing", {}, false,
     [](scene& s) {
         lumra::write_int_setting(lumra::settings_file_path(), "Options", "Autorun", 2);
         // The command-line path does not exist, so when the timer fires it adds no row.
         lumra::TfrmMain& w = s.open({s.images / "missing.png"});
         w.tmrMain->start(60000);
         ASSERT_TRUE(drag_and_drop(w, {s.image("a.png", 1000)}));
         ASSERT_TRUE(wait_until([&w] { return w.state.run_completed; }));
         QApplication::processEvents();
         EXPECT_TRUE(w.isVisible());  // the command line's paths may still bring a run
         // Firing the timer now lets the window find that its paths add nothing, and only then
         // close.
         w.tmrMain->start(0);
         ASSERT_TRUE(wait_until([&w] { return !w.isVisible(); }));
         // Only the drop's run reached the engine.
         EXPECT_EQ(s.engine.log().size(), 1u);
     }},

    {"the start timer's paths in a window without an engine",
     "the error stays in the status bar, so the window never looks ready, and no run marks the files failed", {},
     true,
     [](scene& s) {
         const std::string missing = "  error: engine core not found ";
         const std::string a = s.image("a.png", 1000);
         lumra::TfrmMain& w = s.open({a});
         ASSERT_EQ(s.status(), missing);
         w.tmrMain->start(0);
         // Two rows are the header and the command-line file: even a locked window lists the
         // timer's path.
         ASSERT_TRUE(wait_until([&w] { return w.int_grid_files->row_count() == 2; }));
         QApplication::processEvents();
         EXPECT_EQ(s.status(), missing);
         EXPECT_FALSE(drag_and_drop(w, {s.image("b.png", 1000)}));  // the lock takes no drop
         EXPECT_EQ(s.rows(), std::vector<std::string> {a});
         click(*w.int_button_optimize);
         // Optimize in a locked window starts no run, so the status column stays empty rather than
         // showing "failed".
         EXPECT_FALSE(w.state.run_completed);
         EXPECT_EQ(s.cell(2, 1), "");
         EXPECT_EQ(s.status(), missing);
         click(*w.int_button_clear);
         EXPECT_EQ(s.status(), missing);  // not "ready"
         EXPECT_FALSE(w.int_button_settings->isEnabled());
         resize(w);
         EXPECT_FALSE(drag_and_drop(w, {s.image("b.png", 1000)}));
     }},

    {"reset after ticking 'preserve all meta-data'", "JPEG auto-rotation is ticked again, so runs keep -rotate", {},
     false,
     [](scene& s) {
         lumra::TfrmMain& w = s.open();
         click(*w.int_button_settings);
         tick(*w.settings_meta);
         ASSERT_TRUE(w.settings_meta->isChecked());
         // Ticking meta unticks JPEG auto-rotation, as this assertion shows; reset must tick it
         // again.
         ASSERT_FALSE(w.settings_jpeg_rotation->isChecked());
         click(*w.int_button_reset);
         EXPECT_FALSE(w.settings_meta->isChecked());
         EXPECT_TRUE(w.settings_jpeg_rotation->isChecked());
         EXPECT_TRUE(w.settings_jpeg_rotation->isEnabled());
         // After reset, sRGB sits at index 1 and the quality bar at position 6, the values
         // after_reset in switches_test uses.
         EXPECT_EQ(w.settings_srgb_transform->currentIndex(), 1);
         EXPECT_TRUE(w.settings_srgb_transform->isEnabled());
         EXPECT_EQ(w.settings_quality_bar->value(), 6);
         // With set_flags(false) having run, state.switches must hold exactly the reset text,
         // -rotate included.
         w.set_flags(false);
         EXPECT_EQ(w.state.switches, "-notime -png-s1 -jpg-s0 -rotate -q=92 ");
     }},

    {"a drop onto the open settings panel", "the panel takes no drop, so no run starts underneath it", {}, false,
     [](scene& s) {
         // Autorun 1 makes a taken drop start a run by itself, as the end of this case shows once
         // the panel is closed.
         lumra::write_int_setting(lumra::settings_file_path(), "Options", "Autorun", 1);
         lumra::TfrmMain& w = s.open();
         const std::string a = s.image("a.png", 1000);
         click(*w.int_button_settings);
         // Minimising and restoring does not turn dropping on again under the panel.
         w.showMinimized();
         QApplication::processEvents();
         w.showNormal();
         QApplication::processEvents();
         EXPECT_FALSE(drag_and_drop(w, {a}));
         EXPECT_TRUE(s.rows().empty());
         EXPECT_TRUE(s.engine.log().empty());
         // The second click closes the panel; after that the same drop is taken and its autorun
         // runs the file.
         click(*w.int_button_settings);
         ASSERT_TRUE(drag_and_drop(w, {a}));
         ASSERT_TRUE(wait_until([&w] { return w.state.run_completed; }));
         EXPECT_EQ(s.engine.log().size(), 1u);
     }},

    {"a drop of no images onto a completed list", "no empty run starts and none is counted", {},
     false,
     [](scene& s) {
         lumra::write_int_setting(lumra::settings_file_path(), "Options", "Autorun", 1);
         lumra::TfrmMain& w = s.open();
         ASSERT_TRUE(drag_and_drop(w, {s.image("a.png", 1000)}));
         ASSERT_TRUE(wait_until([&w] { return w.state.run_completed; }));
         const std::string completed = s.status();
         w.showMinimized();  // a resize takes drops again
         QApplication::processEvents();
         w.showNormal();
         QApplication::processEvents();
         // The drop is taken, yet the case expects it to add nothing that would start a run.
         ASSERT_TRUE(drag_and_drop(w, {s.image("c.gif", 10)}));
         QApplication::processEvents();  // where an autorun of the drop would start
         EXPECT_EQ(s.engine.log().size(), 1u);
         // The counter in the window and the Runs value stored in the settings file both stay at
         // the first run's 1.
         EXPECT_EQ(w.runs, 1);
         EXPECT_EQ(scene::stored_runs(), 1);
         EXPECT_EQ(s.status(), completed);
     }},

    {"closing the window while the engine runs", "the running engine is ended and reaped, and no second one starts",
     with([](fake_engine_options& o) { o.sleep = true; }), false,
     [](scene& s) {
         lumra::TfrmMain& w = s.open();
         // This is the multitask setting the paused case also uses; the case expects the two files
         // to need more than one engine start, so a second start after the close would show in the
         // log.
         w.settings_multitask_list->setCurrentIndex(4);
         const std::string a = s.image("a.png", 1000);
         const std::string b = s.image("b.png", 2000);
         ASSERT_TRUE(drag_and_drop(w, {a, b}));
         int pid = 0;
         when([&s] { return s.engine.last_pid() != 0; },
              [&w, &s, &pid] {
                  pid = s.engine.last_pid();
                  // Closed through the QWindow, the way the window system delivers a close, rather
                  // than by calling the widget's close.
                  w.windowHandle()->close();  // as the window system closes it
              });
         click(*w.int_button_optimize);
         ASSERT_NE(pid, 0);
         // A signal 0 only tests whether the pid exists. -1 with ESRCH means the process is gone,
         // and since an unreaped child would still answer, it was also waited for.
         EXPECT_EQ(kill(pid, 0), -1);  // ended and reaped
         EXPECT_EQ(errno, ESRCH);
         EXPECT_EQ(s.engine.log().size(), 1u);  // no second process
         EXPECT_FALSE(w.isVisible());
         // a is untouched at 1000 bytes, and b's row still shows its original 2000 in column 4.
         EXPECT_EQ(std::filesystem::file_size(a), 1000u);
         EXPECT_EQ(s.cell(4, 2), "2000");
         // The run that was ended is still counted, once.
         EXPECT_EQ(scene::stored_runs(), 1);
     }},

    {"Esc through the key preview during a run", "the window minimises and the run goes on",
     with([](fake_engine_options& o) { o.optimize_delay = "0.2"; }), false,
     [](scene& s) {
         lumra::TfrmMain& w = s.open();
         ASSERT_TRUE(drag_and_drop(w, {s.image("a.png", 1000)}));
         bool minimised = false;
         when([&s] { return s.engine.last_pid() != 0; },
              [&w, &minimised] {
                  press_key(w, Qt::Key_Escape);
                  // Read right after the key press, while the engine is still running.
                  minimised = w.isMinimized();
              });
         click(*w.int_button_optimize);
         EXPECT_TRUE(minimised);
         EXPECT_TRUE(w.state.run_completed);
     }},

    {"a lossless preview refused while paused", "the status says to clear the list first, since settings are locked",
     with([](fake_engine_options& o) { o.optimize_delay = "0.2"; }), false,
     [](scene& s) {
         // Lossy and the sRGB setting are written before the window opens, so it starts with them.
         lumra::write_int_setting(lumra::settings_file_path(), "Options", "EnableLossyCompression", 1);
         lumra::write_int_setting(lumra::settings_file_path(), "Options", "ImageTosRGB", 1);
         lumra::TfrmMain& w = s.open();
         w.settings_multitask_list->setCurrentIndex(4);
         ASSERT_TRUE(drag_and_drop(w, {s.image("a.png", 1000), s.image("b.png", 1000)}));
         // Stop is clicked once the first engine process starts, which pauses the run with the
         // settings panel locked.
         when([&s] { return s.engine.last_pid() != 0; }, [&w] { click(*w.int_button_stop); });
         click(*w.int_button_optimize);
         ASSERT_EQ(s.status(), "  paused ");
         ASSERT_FALSE(w.int_button_settings->isEnabled());
         // Row 2 is clicked while paused, and the status must explain why no preview can be shown.
         click_row(w, 2);
         EXPECT_EQ(s.status(), "  previews need lossy: clear the list, then enable it in settings ");
     }},

    {"names with commas, quotes and line breaks in the report", "they are quoted: the file reads back as its rows", {},
     false,
     [](scene& s) {
         // A comma, a line break and double quotes, each of which must be quoted in CSV for the
         // record to read back whole.
         const std::vector<std::string> names = {s.image("a,b.png", 2000), s.image("two\nlines.png", 2000),
                                                 s.image("say \"cheese\".jpg", 2000)};
         lumra::TfrmMain& w = s.open();
         // The whole folder is dropped, so all three names arrive through the walk.
         ASSERT_TRUE(drag_and_drop(w, {s.images.path()}));
         click(*w.int_button_optimize);
         click(*w.int_button_report);
         ASSERT_EQ(s.opened.size(), 1u);
         // Reads the report as UTF-16LE CSV and prints one line per record: the field count and
         // the hex of the first field. The hex keeps a line break inside a name from splitting an
         // output line.
         const char* reader =
             "import csv, sys\n"
             "with open(sys.argv[1], encoding='utf-16-le', newline='') as f:\n"
             "    for r in csv.reader(f):\n"
             "        print(len(r), r[0].encode('utf-8').hex())\n";
         test_support::process_result read = test_support::run_process("/usr/bin/python3", {"-c", reader, s.opened[0]});
         ASSERT_EQ(read.exit_code, 0) << read.output;
         // Writes each byte as two lowercase hex digits, high half first, matching Python's
         // bytes.hex().
         auto hex = [](const std::string& text) {
             static const char digits[] = "0123456789abcdef";
             std::string out;
             for (unsigned char c : text) out += std::string {digits[c >> 4], digits[c & 15]};
             return out;
         };
         std::set<std::string> records;
         std::size_t start = 0;
         // Python's print ends every line with a newline, so each find succeeds and start reaches
         // the end of the output exactly.
         while (start < read.output.size()) {
             std::size_t end = read.output.find('\n', start);
             records.insert(read.output.substr(start, end - start));
             start = end + 1;
         }
         // Besides one record per file, the report has a record starting with "file" and one
         // starting with "total", each with five fields like the rest.
         std::set<std::string> expected = {"5 " + hex("file"), "5 " + hex("total")};
         for (const std::string& name : names) expected.insert("5 " + hex(name));
         EXPECT_EQ(records, expected);
     }},
};

class frontend_window_faults : public ::testing::Test {
protected:
    // The exchange folder is cleared once here and again before each case in the loop, so no case
    // sees files a previous one left.
    void SetUp() override { clear_exchange_folder(); }
};

TEST_F(frontend_window_faults, replayed_through_the_event_path) {
    for (const fault_case& c : fault_cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.pins);
        clear_exchange_folder();
        scene s(c.engine);
        s.no_engine = c.no_engine;
        c.replay(s);
        // Lets events the case queued run while its window still exists, before the scene is
        // destroyed.
        QApplication::processEvents();
    }
}

// The program's own event loop, which ends when the last window closes, in a process of its own:
// after every such run it ends cleanly on a desktop's window system, with no segmentation fault.
TEST(frontend_desktop_session, a_dropped_run_that_closes_when_finished_ends_the_process_cleanly) {
    fake_engine engine;
    temp_folder local;  // the session's LOCALAPPDATA
    temp_folder images;
    // The setting is written into the ini file in the session's LOCALAPPDATA, which the child
    // process reads.
    lumra::write_int_setting(local / "lumra.ini", "Options", "Autorun", 2);
    const std::string a = images / "a.png";
    const std::string b = images / "b.png";
    write_file(a, std::string(1000, 'x'));
    write_file(b, std::string(2000, 'x'));
    test_support::process_options options;
    options.environment = {{"LOCALAPPDATA", local.path()}, {"QT_QPA_PLATFORM", std::string("offscreen")}};
    // The session program gets the engine folder and two image paths on its command line, and runs
    // on the offscreen platform set above.
    test_support::process_result session = test_support::run_process(DROP_SESSION_BINARY, {engine.folder(), a, b}, options);
    EXPECT_EQ(session.exit_code, 0) << session.output;
    EXPECT_EQ(engine.log().size(), 2u);  // R is 3: batches of one row
    EXPECT_EQ(std::filesystem::file_size(a), 500u);
    EXPECT_EQ(std::filesystem::file_size(b), 1000u);
    // The run is stored in the session's own settings file, counted once.
    EXPECT_EQ(lumra::read_int_setting(local / "lumra.ini", "Options", "Runs", -1), 1);
}

// The runner on its own: exit codes pass through, a program that cannot run or that crashes is
// told apart from one that ran, and ending it stops it at once.
TEST(frontend_engine_runner, results_of_a_process) {
    // A Qt application must exist before the runner is used; the second test shows run keeps
    // delivering events while it waits.
    ensure_application();
    temp_folder dir;
    // Written without the executable bit, so starting it fails the same way a missing program
    // does.
    write_file(dir / "plain", std::string("#!/bin/sh\nexit 0\n"));  // mode 0644: not executable
    struct runner_case {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        int expected;
    };
    // A shell that sends itself SIGSEGV is reported as engine_crashed, not as an exit code. A
    // missing program and a non-executable one both give engine_not_started. The last case passes
    // only if the process runs in the folder passed to run.
    const runner_case cases[] = {
        {"exit code", "/bin/sh", {"-c", "exit 7"}, 7},
        {"success", "/bin/sh", {"-c", "exit 0"}, 0},
        {"crash", "/bin/sh", {"-c", "kill -SEGV $$"}, lumra::engine_crashed},
        {"missing program", dir / "missing", {}, lumra::engine_not_started},
        {"not executable", dir / "plain", {}, lumra::engine_not_started},
        {"runs in its folder", "/bin/sh", {"-c", "test \"$(pwd)\" = '" + dir.path() + "'"}, 0},
    };
    for (const runner_case& c : cases) {
        lumra::engine_runner runner;
        EXPECT_EQ(runner.run(c.program, c.args, dir.path()), c.expected) << c.name;
        EXPECT_FALSE(runner.running()) << c.name;
    }
    // Exit codes 0 and 1 count as success; 2, 3, and the runner's not-started and crashed results
    // count as failures.
    for (int code : {0, 1}) EXPECT_FALSE(lumra::engine_failed(code)) << code;
    for (int code : {2, 3, lumra::engine_not_started, lumra::engine_crashed}) EXPECT_TRUE(lumra::engine_failed(code)) << code;
}

TEST(frontend_engine_runner, end_stops_the_process_and_a_second_run_waits) {
    ensure_application();
    temp_folder dir;
    lumra::engine_runner runner;
    int second = 0;
    // The timer fires while the first run is waiting, since run delivers events. The second run
    // starts nothing, then end stops the sleeping shell.
    QTimer::singleShot(0, [&] {
        // Inside the first run: a second one starts nothing.
        second = runner.run("/bin/sh", {"-c", "exit 0"}, dir.path());
        runner.end();
    });
    // The ended run returns 0 rather than engine_crashed, and returns at once instead of after 60
    // seconds.
    EXPECT_EQ(runner.run("/bin/sh", {"-c", "sleep 60"}, dir.path()), 0);
    EXPECT_EQ(second, lumra::engine_not_started);
    EXPECT_FALSE(runner.running());
}

}  // namespace
