// Shared pieces of the window tests: a headless application, a private exchange folder, a fake
// engine (a shell script with chosen answers) and small image files.
#pragma once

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
};

// A folder holding the fake engine as `core`. It logs every process as one line (its
// arguments joined by blanks) to `log()`, and halves every file it is given when optimizing.
class fake_engine {
public:
    explicit fake_engine(const fake_engine_options& options = {});
    [[nodiscard]] std::string folder() const { return dir_.path() + "/"; }
    [[nodiscard]] std::vector<std::string> log() const;

private:
    test_support::temp_folder dir_;
};

// A main window over the engine in `engine_folder`, shown, its start timer stopped, opening
// documents into `opened`.
std::unique_ptr<lumra::TfrmMain> make_window(const std::string& engine_folder, std::vector<std::string>* opened = nullptr,
                                             std::vector<std::string> arguments = {});

// A PNG file of the given size in pixels (written by the toolkit).
void write_png(const std::string& path, int width, int height);

}  // namespace frontend_test
