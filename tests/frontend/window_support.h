// Shared pieces of the window tests: a headless application, a private exchange folder, a fake
// engine (a shell script with chosen answers) and small image files.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frontend/cppMain.h"
#include "tests/support/temp_folder.h"

namespace frontend_test {

// The application object, created once per process on the offscreen platform, with
// LOCALAPPDATA pointing at a private folder of the process.
void ensure_application();
// The process's exchange folder, emptied of every file the program writes.
const std::string& exchange_folder();
void clear_exchange_folder();

// What the fake engine does, fixed when it is written.
struct fake_engine_options {
    int check_code = 0;          // exit code of "-preview-check"
    bool sleep = false;          // optimize processes wait (until they are ended)
    std::string view_picture;    // the file copied to the preview picture, empty: none written
    std::string lossy_picture;   // the picture of "-preview"
    int result_size = 1234;      // bytes of the lossy result file
    const char* check_delay = nullptr;     // seconds "-preview-check" takes (sleep's argument)
    const char* optimize_delay = nullptr;  // seconds an optimize process takes before its work
    int optimize_exit_code = 0;  // not 0: an optimize process does no work and exits with it
    bool optimize_crashes = false;  // an optimize process ends by a signal instead of working
    int batch_exit_code = 0;     // not 0: a process over several files does its work, then exits with it
    bool batch_crashes = false;  // a process over several files does its work, then ends by a signal
    std::string check_waits_for;  // "-preview-check" waits until this file exists (at most 20 s)
    bool executable = true;      // false: the file is there but cannot be executed
    std::string real_engine;     // not empty: each process, once logged, is this program's
    // Before its work, each file named moves to its name followed by ".listed", and a copy with
    // its bytes, mode and time takes its place: the inode the window saw as the process started
    // outlives the engine's replacement of the file, and renaming it back is a restore from a
    // backup that lands on the very inode the engine freed.
    bool keeps_listed_inodes = false;
};

// A folder holding the fake engine as `core`. It logs every process as one line (its
// arguments joined by blanks) to `log()`, writes its process id to `pid_file()`, and, when
// optimizing, treats each file as the engine would one of its kind by name and mode: a
// read-only file or a missing one is refused (left alone, exit code 1), a name holding
// "broken" fails (left alone, exit code 2, which wins over 1), a name holding "unshrinkable"
// stays as it is, and every other file is halved. Over a real engine it only logs.
class fake_engine {
public:
    explicit fake_engine(const fake_engine_options& options = {});
    [[nodiscard]] std::string folder() const { return dir_.path() + "/"; }
    [[nodiscard]] std::vector<std::string> log() const;
    // The process id of the last process started, 0 before any.
    [[nodiscard]] int last_pid() const;

private:
    test_support::temp_folder dir_;
};

// A main window over the engine in `engine_folder`, shown, its start timer stopped, opening
// documents into `opened`.
std::unique_ptr<lumra::TfrmMain> make_window(const std::string& engine_folder, std::vector<std::string>* opened = nullptr,
                                             std::vector<std::string> arguments = {});

// A PNG file of the given size in pixels (written by the toolkit).
void write_png(const std::string& path, int width, int height);

// The events a user's actions give, sent through the window's platform window as the desktop
// would deliver them, so that they take the window's own routes (drop acceptance, key preview,
// disabled controls).
//
// A drag of `paths` (file-system bytes) entering the window over its list and dropped there;
// false when the window refused the drag.
bool drag_and_drop(QWidget& window, const std::vector<std::string>& paths);
// A key pressed and released; `qt_key` is a Qt key code.
void press_key(QWidget& window, int qt_key);
// A left click on the middle of a widget, or of a grid row's first cell.
void click(QWidget& widget);
// A left click on a check box's indicator.
void tick(QWidget& box);
void click_row(lumra::TfrmMain& window, int row);
// Processes events until `done` answers true or a generous bound passes; the result of `done`.
bool wait_until(const std::function<bool()>& done);
// Runs `step` once, as soon as `ready` holds, from inside whatever event loop is running.
void when(std::function<bool()> ready, std::function<void()> step);

}  // namespace frontend_test
