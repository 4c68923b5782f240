// The main window of lumra: the file list, the settings panel, the engine runs over the list
// (one engine process per file or per batch of rows, with pause and resume), the status texts,
// the report, and the start of a preview. Everything runs on the window's one thread; an engine
// process runs while the window keeps processing its events, and at most one exists at a time.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "frontend/batch_plan.h"
#include "frontend/engine_runner.h"
#include "frontend/engine_switches.h"
#include "frontend/front_settings.h"
#include "frontend/preview_model.h"
#include "frontend/run_memory.h"
#include "frontend/run_state.h"
#include "frontend/status_texts.h"
#include "frontend/vcl.h"

namespace lumra {

// What the window takes from outside besides its settings file: its own command line, where it
// looks for the engine, and how it asks the desktop to open a document or a web page.
struct front_end_options {
    std::vector<std::string> arguments;   // the program's arguments after its own name
    std::string own_folder;               // the folder of the program, with a trailing '/'
    std::function<void(const std::string& url)> shell_open;  // opens a file path or a web address
};

// This platform runs 64-bit programs only when it is one: the engine is a 64-bit program.
inline constexpr bool is_64bit_system = sizeof(void*) == 8;

class TfrmAbout;

class TfrmMain : public vcl::TForm, private preview_host {
public:
    explicit TfrmMain(front_end_options options);
    ~TfrmMain() override;

    // Engine runs.
    void int_button_optimize_action();
    void do_stop();
    void int_button_clear_action();
    // Runs one engine process over `paths` with the current switch text, to its end: its exit
    // code, or `engine_not_started` / `engine_crashed`. Never two at once: a call while one
    // runs starts nothing.
    int run_engine(const std::vector<std::string>& paths);
    [[nodiscard]] bool engine_running() const { return runner_.running(); }

    // Settings.
    void set_flags(bool preview);
    void get_ini();
    void save_ini();
    void reset_ini();
    void change_status_lossy();
    void do_focus();
    void int_button_settings_action();
    void int_button_save_action();
    [[nodiscard]] front_end_settings settings_of_controls() const;

    // File list. Paths are the file system's bytes.
    void drop_files(const std::vector<std::string>& paths);
    void add_path(const std::string& path);
    void tmrMainTimer();
    void do_autorun();
    void FormResize();

    // Preview.
    void int_grid_filesFixedCellClick(int col, int row);
    bool preview_check();
    void preview_original();
    void preview_lossy();
    void view_image(bool lossy);
    [[nodiscard]] std::int32_t get_filesize_viewer() const { return preview_.viewer_size; }
    [[nodiscard]] std::int32_t get_original_filesize_viewer() const { return preview_.original_size; }
    [[nodiscard]] std::int32_t get_lossy_filesize_viewer() const { return preview_.lossy_size; }
    [[nodiscard]] const preview_model& preview_pictures() const { return preview_; }
    void destroy_preview() { state.preview_open = false; }
    [[nodiscard]] TfrmAbout* preview_window() const { return preview_window_; }

    // Report and status texts.
    void do_report();
    void do_message_bar(status_message message);
    void do_message_donation();
    void donate();

    // Start-up and window behaviour.
    void FormCreate();
    bool get_path();
    void do_lock();
    // Whether the engine is there, looked for again while the window is locked; a locked window
    // whose engine has come unlocks. False, with the lock's error shown, while it is missing.
    bool engine_ready();
    bool FormCloseQuery();
    void FormKeyUp(int key);

    // The run state and the window's text of the status bar.
    run_state state;
    int runs = 0;
    [[nodiscard]] QString status_text() const { return stbMain->panel_text(); }

    // Controls.
    vcl::TStringGrid* int_grid_files;
    QProgressBar* ProgressBar;
    vcl::TStatusBar* stbMain;
    QLabel* int_paypal_icon;
    QLabel* int_paypal_text;
    QLabel* int_drag_drop_text;
    QPushButton* int_button_optimize;
    QPushButton* int_button_stop;
    QPushButton* int_button_resume;
    QPushButton* int_button_clear;
    QPushButton* int_button_settings;
    QPushButton* int_button_report;
    QPushButton* int_button_save;
    QPushButton* int_button_reset;
    QGroupBox* int_group_settings;
    QComboBox* int_compression_level;
    QComboBox* int_compression_level_jpeg;
    QComboBox* settings_enable_lossy;
    QSlider* settings_quality_bar;
    QLabel* settings_quality_info;
    QComboBox* settings_srgb_transform;
    QLabel* settings_color_profile;
    QCheckBox* settings_jpeg_rotation;
    QCheckBox* settings_keep_rgb;
    QCheckBox* settings_meta;
    QLabel* settings_resize_text;
    QCheckBox* settings_image_resize;
    QComboBox* settings_resolution;
    QCheckBox* settings_ratio;
    QComboBox* settings_multitask_list;
    QComboBox* settings_auto_run;
    QTimer* tmrMain;

protected:
    void form_key_up(int key) override { FormKeyUp(key); }
    bool form_close_query() override { return FormCloseQuery(); }
    void form_resize() override { FormResize(); }
    void form_drop_files(const std::vector<std::string>& paths) override { drop_files(paths); }
    // A locked window takes drops again only once its engine is there (a resize turns dropping
    // on, as the window's state tables say, but the lock holds).
    [[nodiscard]] bool form_drop_allowed() const override {
        return !busy() && !settings_panel_open() && engine_found_now();
    }

private:
    void build_controls();
    // The lock's controls and error, without emptying the list.
    void lock_controls();
    // The engine was found at start-up, or is there now.
    [[nodiscard]] bool engine_found_now() const;
    void build_settings_panel();
    // Assigns every control. `quietly` holds the check boxes' handlers, so that the values
    // land as given instead of being reshaped by the rules one box at a time.
    void set_settings_controls(const front_end_settings& s, bool quietly);
    void draw_cell(QPainter& painter, int col, int row, const QRect& rect);
    void set_headers();
    void after_paths_added(bool dropped);
    void run_one_file_mode(std::uint32_t rows);
    void run_batch_mode(std::uint32_t rows);
    // Runs the rows from `first` to at most `last` as one batch (the memory cuts it where a file
    // would come twice) and shows them; the number of rows it took, 1 at least.
    std::uint32_t run_rows(std::uint32_t first, std::uint32_t last);
    void show_row_before(std::uint32_t row, std::uint32_t s0);
    void show_row_after(std::uint32_t row, const row_run& run);
    void show_progress(std::uint32_t first_row, std::uint32_t rows);
    void end_run(double start_ms);
    void preview_if_present(bool lossy);
    // preview_host
    [[nodiscard]] int settings_quality() const override;
    void preview_lossy_at(int quality) override;
    void preview_closed(int quality) override;
    [[nodiscard]] std::string row_path(int row) const;
    [[nodiscard]] bool settings_panel_open() const { return !int_group_settings->isHidden(); }
    [[nodiscard]] compression_method chosen_method() const {
        return static_cast<compression_method>(settings_enable_lossy->currentIndex());
    }
    // An optimize run or a preview is under way (an engine process, the preview window, or the
    // steps between them): events are processed then, and no drop, start-timer step or second
    // start may change the list or start another engine process.
    [[nodiscard]] bool busy() const {
        return run_in_progress_ || runner_.running() || preview_in_progress_ || state.preview_open;
    }
    // The command line's paths are still to be added by the start timer.
    [[nodiscard]] bool start_paths_pending() const { return tmrMain->isActive() && !options_.arguments.empty(); }

    front_end_options options_;
    engine_runner runner_;          // the one engine process there may be
    bool run_in_progress_ = false;  // between the start and the end of an optimize run
    bool preview_in_progress_ = false;  // from a click on a row until its preview is over
    bool settings_loaded_ = false;  // the controls hold the user's settings, not the form's
    bool engine_usable_ = false;    // the engine was found: the window is not locked
    status_message lock_message_ = status_message::error;  // what a locked window says is missing
    // An autorun "close when finished" ended while the command line's paths still waited for
    // the start timer: the timer closes the window when they bring no run of their own.
    bool close_after_start_paths_ = false;
    run_memory run_files_;           // what the rows' runs since the last clear did to their files
    std::uint32_t runs_started_ = 0;
    preview_model preview_;
    int preview_quality_ = 0;       // the preview bar's position for the lossy run under way
    TfrmAbout* preview_window_ = nullptr;
};

}  // namespace lumra
