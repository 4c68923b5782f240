#include "frontend/cppMain.h"

#include <QFile>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QHeaderView>
#include <QLocale>
#include <QPainter>
#include <QSignalBlocker>

#include <chrono>
#include <filesystem>

#include "frontend/batch_plan.h"
#include "frontend/cppAbout.h"
#include "frontend/csv_report.h"
#include "frontend/engine_lookup.h"
#include "frontend/file_list.h"
#include "frontend/preview_files.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace lumra {
namespace {

// The maker's donation page that the link opens.
constexpr const char* donation_page = "https://lumra.example.org/donate";

// Window and control geometry: one client area, the list and the settings panel in the same
// place above a row of button places, the progress bar and the status bar along the bottom.
constexpr int client_width = 760;
constexpr int client_height = 540;
constexpr int margin = 8;
constexpr int list_height = 440;
constexpr int button_top = margin + list_height + 8;
constexpr int button_width = 112;
constexpr int button_height = 32;
constexpr int button_gap = 8;
constexpr int status_height = 24;
constexpr int progress_height = 10;
constexpr int status_panel_width = 650;
constexpr int grid_row_height = 24;
// The row drawing widens each cell to the left so that the fills of neighbouring cells meet.
constexpr int cell_fill_overlap = 5;
constexpr int cell_text_top = 5;

// The grid's columns: path, size texts before and after, sizes in bytes before and after, and
// one unused column; the first four report clicks.
constexpr int grid_columns = 6;
constexpr int grid_fixed_columns = 4;

// Run rules: a list of exactly one file runs it alone; "background run" runs every file alone.
constexpr int background_run_entry = 4;
constexpr int donation_runs = 31;

// The engine's exit code of a preview check for a file it cannot preview.
constexpr int cannot_preview_code = 22;
// A preview picture of this size or less is no picture.
constexpr std::uint32_t smallest_picture = 37;


double now_ms() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

QString qtext(const std::string& text) { return QString::fromStdString(text); }

// The text a path shows as; the grid keeps the path's own bytes beside it, which are what the
// engine gets and what sizes are read from.
QString shown_path(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

QComboBox* make_list(QWidget* parent, std::initializer_list<const char*> items) {
    auto* list = new QComboBox(parent);
    for (const char* item : items) list->addItem(item);
    return list;
}

}  // namespace

TfrmMain::TfrmMain(front_end_options options) : options_(std::move(options)) {
    build_controls();
    FormCreate();
}

TfrmMain::~TfrmMain() = default;

// ---------------------------------------------------------------------------------------------
// Controls

void TfrmMain::build_controls() {
    set_caption("lumra");
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(client_width, client_height);

    int_grid_files = new vcl::TStringGrid(this);
    int_grid_files->setGeometry(margin, margin, client_width - 2 * margin, list_height);
    int_grid_files->fixed_cols = grid_fixed_columns;
    int_grid_files->set_col_count(grid_columns);
    int_grid_files->set_row_count(1);
    int_grid_files->verticalHeader()->setDefaultSectionSize(grid_row_height);
    int_grid_files->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    int_grid_files->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    int_grid_files->setFrameShape(QFrame::NoFrame);
    int_grid_files->setShowGrid(false);
    int_grid_files->on_fixed_cell_click = [this](int col, int row) { int_grid_filesFixedCellClick(col, row); };
    int_grid_files->on_draw_cell = [this](QPainter& p, int col, int row, const QRect& r) { draw_cell(p, col, row, r); };

    int_drag_drop_text = new QLabel("drag and drop files/folders here", this);
    int_drag_drop_text->setGeometry(int_grid_files->geometry());
    int_drag_drop_text->setAlignment(Qt::AlignCenter);
    int_drag_drop_text->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont large = int_drag_drop_text->font();
    large.setItalic(true);
    large.setPointSize(large.pointSize() * 2);
    int_drag_drop_text->setFont(large);
    QPalette label_palette = int_drag_drop_text->palette();
    label_palette.setColor(QPalette::WindowText, palette().color(QPalette::Button).darker(150));
    int_drag_drop_text->setPalette(label_palette);

    // Three button places from the right: optimize/pause/resume/save, clear/reset, settings/report.
    auto place = [](int index) {
        return QRect(client_width - margin - (index + 1) * button_width - index * button_gap, button_top, button_width,
                     button_height);
    };
    auto button = [this](const char* caption, QRect where) {
        auto* b = new QPushButton(caption, this);
        b->setGeometry(where);
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    int_button_optimize = button("optimize ", place(0));
    int_button_stop = button("pause", place(0));
    int_button_resume = button("resume", place(0));
    int_button_save = button("save   ", place(0));
    int_button_clear = button("clear", place(1));
    int_button_reset = button("reset", place(1));
    int_button_settings = button("settings", place(2));
    int_button_report = button("report", place(2));

    ProgressBar = new QProgressBar(this);
    ProgressBar->setGeometry(0, client_height - status_height - progress_height, client_width, progress_height);
    ProgressBar->setTextVisible(false);
    ProgressBar->setStyleSheet("QProgressBar::chunk { background-color: #2fa84f; }");

    stbMain = new vcl::TStatusBar(this, status_panel_width);
    stbMain->setGeometry(0, client_height - status_height, client_width, status_height);
    int_paypal_icon = new QLabel(QString::fromUtf8("\u2665"), stbMain);
    int_paypal_text = new QLabel("<a href=\"donate\">make a donation</a>", stbMain);
    int_paypal_text->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    stbMain->addPermanentWidget(int_paypal_icon);
    stbMain->addPermanentWidget(int_paypal_text);
    connect(int_paypal_text, &QLabel::linkActivated, this, [this] { donate(); });

    tmrMain = new QTimer(this);
    tmrMain->setInterval(1000);
    connect(tmrMain, &QTimer::timeout, this, [this] { tmrMainTimer(); });

    build_settings_panel();

    connect(int_button_optimize, &QPushButton::clicked, this, [this] { int_button_optimize_action(); });
    connect(int_button_resume, &QPushButton::clicked, this, [this] { int_button_optimize_action(); });
    connect(int_button_stop, &QPushButton::clicked, this, [this] { do_stop(); });
    connect(int_button_clear, &QPushButton::clicked, this, [this] { int_button_clear_action(); });
    connect(int_button_settings, &QPushButton::clicked, this, [this] { int_button_settings_action(); });
    connect(int_button_report, &QPushButton::clicked, this, [this] { do_report(); });
    connect(int_button_save, &QPushButton::clicked, this, [this] { int_button_save_action(); });
    connect(int_button_reset, &QPushButton::clicked, this, [this] { reset_ini(); });

    // Initial states; "resume" stands on top of "pause", which stands on top of "optimize ".
    int_button_optimize->setEnabled(false);
    int_button_stop->hide();
    int_button_resume->hide();
    int_button_resume->raise();
    int_button_save->hide();
    int_button_save->setEnabled(false);
    int_button_save->raise();
    int_button_clear->setEnabled(false);
    int_button_reset->hide();
    int_button_reset->setEnabled(false);
    int_button_report->hide();
    ProgressBar->hide();
    int_paypal_icon->hide();
    int_paypal_text->hide();
    tmrMain->start();
}

void TfrmMain::build_settings_panel() {
    int_group_settings = new QGroupBox("    settings    ", this);
    int_group_settings->setGeometry(int_grid_files->geometry());
    auto* grid = new QGridLayout(int_group_settings);

    auto section = [this, grid](const char* title, int row, int col) {
        auto* box = new QGroupBox(title, int_group_settings);
        auto* form = new QFormLayout(box);
        grid->addWidget(box, row, col);
        return form;
    };

    QFormLayout* levels = section("compression level", 0, 0);
    int_compression_level = make_list(this, {"fast compression", "average savings/speed", "high compression (slow)",
                                             "extreme compression (very slow)"});
    int_compression_level_jpeg = make_list(this, {"baseline - fastest encode, fast decode",
                                                  "baseline - fast encode and decode",
                                                  "progressive - fast encode, slow decode",
                                                  "best savings - slow encode and decode"});
    levels->addRow("PNG :", int_compression_level);
    levels->addRow("JPEG :", int_compression_level_jpeg);

    QFormLayout* type = section("compression type", 0, 1);
    settings_enable_lossy = make_list(this, {"lossy - automatic compression", "lossless compression"});
    settings_quality_bar = new QSlider(Qt::Horizontal, this);
    settings_quality_bar->setRange(0, 8);
    settings_quality_bar->setPageStep(1);
    settings_quality_bar->setTickPosition(QSlider::TicksBelow);
    settings_quality_info = new QLabel("quality factor :", this);
    settings_srgb_transform =
        make_list(this, {"convert image data to sRGB", "keep ICC color profiles", "remove ICC color profiles"});
    settings_color_profile = new QLabel("color profiles :", this);
    type->addRow("method :", settings_enable_lossy);
    type->addRow(settings_quality_info, settings_quality_bar);
    type->addRow(settings_color_profile, settings_srgb_transform);

    QFormLayout* misc = section("miscellaneous", 1, 0);
    settings_jpeg_rotation = new QCheckBox("JPEG auto-rotation (orientation)", this);
    settings_keep_rgb = new QCheckBox("keep all colors even if transparent", this);
    settings_meta = new QCheckBox("preserve all meta-data", this);
    misc->addRow(settings_jpeg_rotation);
    misc->addRow(settings_keep_rgb);
    misc->addRow(settings_meta);

    QFormLayout* resize = section("resize", 1, 1);
    settings_resize_text = new QLabel("resize", this);
    settings_image_resize = new QCheckBox("limit max width / height (resize) to :", this);
    settings_resolution = new QComboBox(this);
    for (int i = 0; i < resolution_count; ++i) settings_resolution->addItem(QString::number(resolution_pixels(i)) + " pixels");
    settings_ratio = new QCheckBox("keep ratio", this);
    resize->addRow(settings_resize_text);
    resize->addRow(settings_image_resize);
    resize->addRow(settings_resolution);
    resize->addRow(settings_ratio);

    QFormLayout* processing = section("processing mode", 2, 0);
    settings_multitask_list = make_list(this, {"use all available resources", "limited but still high priority",
                                               "resources over processing speed", "keep most of resources",
                                               "background run"});
    settings_auto_run = make_list(this, {"wait - do not process automatically", "optimize files and wait when finished",
                                         "optimize files and close when finished"});
    processing->addRow("resource usage :", settings_multitask_list);
    processing->addRow("autorun on files :", settings_auto_run);

    // The form's own values, before any settings are loaded.
    set_settings_controls(reset_settings(), true);
    settings_jpeg_rotation->setChecked(true);
    settings_quality_bar->setEnabled(false);
    settings_resolution->setEnabled(false);
    settings_ratio->setChecked(true);
    settings_ratio->setEnabled(false);
    int_group_settings->hide();

    // A list raises its handler only when the user picks an entry; a check box also when its
    // state is assigned, as a user's click would.
    for (QComboBox* list : {int_compression_level, int_compression_level_jpeg, settings_resolution,
                            settings_multitask_list, settings_auto_run}) {
        connect(list, &QComboBox::activated, this, [this] { do_focus(); });
    }
    connect(settings_enable_lossy, &QComboBox::activated, this, [this] { change_status_lossy(); });
    connect(settings_srgb_transform, &QComboBox::activated, this, [this] { change_status_lossy(); });
    connect(settings_quality_bar, &QSlider::valueChanged, this, [this] { do_focus(); });
    for (QCheckBox* box : {settings_jpeg_rotation, settings_keep_rgb, settings_meta, settings_image_resize}) {
        connect(box, &QCheckBox::toggled, this, [this] { change_status_lossy(); });
    }
    connect(settings_ratio, &QCheckBox::toggled, this, [this] { do_focus(); });
}

void TfrmMain::set_headers() {
    int_grid_files->set_cell(0, 0, "file");
    int_grid_files->set_cell(1, 0, "original");
    int_grid_files->set_cell(2, 0, "optimized");
    for (int c = 3; c < grid_columns; ++c) int_grid_files->set_cell(c, 0, " ");
}

void TfrmMain::draw_cell(QPainter& painter, int col, int row, const QRect& rect) {
    QRect fill = rect.adjusted(-cell_fill_overlap, 0, 0, 0);
    painter.setClipRect(fill);
    painter.fillRect(fill, row % 2 == 1 ? palette().color(QPalette::Button) : QColor(Qt::white));
    painter.setPen(palette().color(QPalette::Text));
    QRect text_rect(rect.left(), rect.top() + cell_text_top, rect.width(), rect.height() - cell_text_top);
    // A long path loses its middle, not its end: the file name is what tells the rows apart.
    // The next cell's fill covers this cell's last pixels, so the text ends before them.
    QString text = painter.fontMetrics().elidedText(int_grid_files->cell(col, row), Qt::ElideMiddle,
                                                    text_rect.width() - cell_fill_overlap);
    painter.drawText(text_rect, Qt::AlignLeft | Qt::AlignTop, text);
}

std::string TfrmMain::row_path(int row) const { return int_grid_files->cell_bytes(0, row); }

// ---------------------------------------------------------------------------------------------
// Status texts

void TfrmMain::do_message_bar(status_message message) {
    // Without an engine nothing can be optimised or previewed: the texts saying that the window
    // is ready give way to the lock's error, which says what is missing and stays until the
    // engine is there. Rows that arrive (the start timer's, a second later) must not hide it.
    const bool claims_ready = message == status_message::ready || message == status_message::click_to_preview;
    if (!engine_usable_ && claims_ready) message = lock_message_;
    std::string text = message == status_message::completed    ? completed_text(state.total_saved_bytes)
                       : message == status_message::incomplete ? run_end_text(run_files_.failed_files(),
                                                                              run_files_.refused_files(),
                                                                              state.total_saved_bytes)
                                                               : message_text(message);
    stbMain->set_panel_text(qtext(text));
}

void TfrmMain::do_message_donation() {
    do_message_bar(status_message::donation);
    runs = 1;
    if (settings_loaded_) write_int_setting(settings_file_path(), settings_section, runs_key, runs);
    do_focus();
}

void TfrmMain::donate() {
    if (options_.shell_open) options_.shell_open(donation_page);
}

// ---------------------------------------------------------------------------------------------
// Engine runs

int TfrmMain::run_engine(const std::vector<std::string>& paths) {
    // A window being closed asks once more, so that the close goes through after the run.
    if (!isVisible()) close();
    // A closed window starts nothing more: the run ends without further processes.
    if (!isVisible()) return 0;
    // Events are processed while an engine runs; whatever reaches here then must wait its turn.
    if (runner_.running()) return engine_not_started;
    vcl::cursor_hourglass();
    int code = runner_.run(state.engine_path, engine_arguments(state.switches, paths), state.engine_folder);
    vcl::cursor_default();
    vcl::process_messages();
    return code;
}

void TfrmMain::show_row_before(std::uint32_t row, std::uint32_t s0) {
    const int r = static_cast<int>(row);
    state.total_original_bytes += s0;
    int_grid_files->set_cell(3, r, QString::number(s0));
    // Until its run the row shows the size it was listed with; from then on the size its run
    // starts from, so that its two sizes (and its line in the report) tell what its own run
    // saved. They differ when an earlier row of the same file was run first, or the file was
    // changed since it was listed.
    int_grid_files->set_cell(1, r, qtext(size_text(s0)));
}

void TfrmMain::show_row_after(std::uint32_t row, const row_run& run) {
    const int r = static_cast<int>(row);
    const std::uint32_t s1 = run.size_after;
    state.total_optimized_bytes += s1;
    int_grid_files->set_cell(4, r, QString::number(s1));
    // A file that failed or was refused keeps its size, and must not look like one that could
    // not shrink; one that is gone shows "-" instead.
    int_grid_files->set_cell(2, r, s1 == 0                                  ? QString("-")
                                   : run.verdict == file_verdict::failed  ? QString(failed_cell)
                                   : run.verdict == file_verdict::refused ? QString(refused_cell)
                                                                          : qtext(size_text(s1)));
}

std::uint32_t TfrmMain::run_rows(std::uint32_t first, std::uint32_t last) {
    std::vector<std::string> listed;
    for (std::uint32_t row = first; row <= last; ++row) listed.push_back(row_path(static_cast<int>(row)));
    std::vector<row_run> runs = run_files_.plan(listed);
    for (std::size_t i = 0; i < runs.size(); ++i) show_row_before(first + static_cast<std::uint32_t>(i), runs[i].size_before);
    const std::vector<std::string> paths = run_memory::process_paths(runs);
    const int result = paths.empty() ? 0 : run_engine(paths);
    // The exit code of a process over several files tells that some file failed or was refused,
    // not which: the memory runs such files alone, with the same switches, for their own codes.
    run_files_.finish(runs, result, [this](const std::string& path) { return run_engine({path}); });
    for (std::size_t i = 0; i < runs.size(); ++i) show_row_after(first + static_cast<std::uint32_t>(i), runs[i]);
    return static_cast<std::uint32_t>(runs.size());
}

void TfrmMain::show_progress(std::uint32_t first_row, std::uint32_t rows) {
    state.progress_percent = static_cast<std::uint8_t>(static_cast<std::uint64_t>(first_row) * 100 / rows);
    ProgressBar->setMaximum(100);
    ProgressBar->setValue(state.progress_percent);
    state.total_saved_bytes =
        static_cast<std::int64_t>(state.total_original_bytes) - static_cast<std::int64_t>(state.total_optimized_bytes);
    stbMain->set_panel_text(qtext(processing_text(state.total_saved_bytes)));
    set_caption(qtext(progress_caption(state.progress_percent, state.total_saved_bytes)));
}

void TfrmMain::run_one_file_mode(std::uint32_t rows) {
    for (std::uint32_t row = state.next_row; row < rows; ++row) {
        if (state.pause_requested) {
            state.next_row = row;
            return;
        }
        (void)run_rows(row, row);
        show_progress(row, rows);
        state.next_row = row + 1;
    }
}

void TfrmMain::run_batch_mode(std::uint32_t rows) {
    // The planning sum grows with every start, so a resumed run counts its sizes again.
    for (std::uint32_t row = 1; row < rows; ++row) state.planning_total_bytes += file_size_of(row_path(static_cast<int>(row)));
    std::uint32_t b = batch_size(state.planning_total_bytes, rows, int_compression_level->currentIndex(),
                                 int_compression_level_jpeg->currentIndex());
    while (state.next_row < rows) {
        if (state.pause_requested) return;
        std::uint32_t first = state.next_row;
        std::uint32_t reach = std::min<std::uint64_t>(static_cast<std::uint64_t>(first) + b - 1, rows - 1);
        const std::uint32_t taken = run_rows(first, reach);
        show_progress(first, rows);
        state.next_row = first + taken;
    }
}

void TfrmMain::int_button_optimize_action() {
    // Events are processed during engine runs: a second start (a button, an autorun, the start
    // timer) must not begin a run inside the one under way or beside a preview's process.
    if (busy() || settings_panel_open()) return;
    const auto rows = static_cast<std::uint32_t>(int_grid_files->row_count());
    // A list with no row left to run (a completed one) is no run: nothing to count or record.
    if (std::max<std::uint32_t>(state.next_row, 1) >= rows) return;
    // Without an engine no file could be run: the rows would all show failures of files that
    // are fine. The run waits for the engine.
    if (!engine_ready()) return;
    ++runs_started_;

    // Nothing may change the list or start a second run while this one goes on.
    run_in_progress_ = true;
    int_paypal_icon->hide();
    int_paypal_text->hide();
    drag_accept_files(false);
    int_grid_files->setEnabled(false);
    int_button_clear->setEnabled(false);
    int_button_optimize->setEnabled(false);
    int_button_settings->setEnabled(false);
    int_button_resume->hide();
    int_button_stop->setEnabled(true);
    int_button_stop->show();
    ProgressBar->setMaximum(static_cast<int>(rows));
    ProgressBar->setValue(0);
    ProgressBar->show();
    state.pause_requested = false;

    set_flags(false);
    double start = now_ms();
    bool one_file_mode = settings_multitask_list->currentIndex() == background_run_entry || rows == 2;
    if (state.next_row == 0) state.next_row = 1;
    if (state.next_row > 1) ProgressBar->setValue(static_cast<int>(state.next_row));
    do_message_bar(status_message::run_started);

    if (one_file_mode) {
        run_one_file_mode(rows);
    } else {
        run_batch_mode(rows);
    }
    end_run(start);
}

void TfrmMain::end_run(double start_ms) {
    const bool paused = state.pause_requested;
    if (!paused) set_caption("lumra");
    runs += 1;
    // A locked window never loaded the user's settings; its controls must not overwrite them.
    if (settings_loaded_) save_ini();
    // Each file counts once, by what its last run made of it.
    const bool incomplete = run_files_.failed_files() > 0 || run_files_.refused_files() > 0;
    do_message_bar(paused       ? status_message::paused
                   : incomplete ? status_message::incomplete
                                : status_message::completed);
    state.elapsed_seconds += (now_ms() - start_ms) / 1000.0;
    if (!paused) {
        QString point = QLocale().decimalPoint();
        char separator = point.size() == 1 && point.at(0).toLatin1() != 0 ? point.at(0).toLatin1() : '.';
        stbMain->set_panel_text(stbMain->panel_text() + qtext(elapsed_text(state.elapsed_seconds, separator)));
    }
    ProgressBar->hide();
    if (!paused) {
        int_paypal_icon->show();
        int_paypal_text->show();
    }
    int_button_clear->setEnabled(true);
    if (paused) {
        int_button_resume->show();
        int_button_resume->setEnabled(true);
        int_button_optimize->setEnabled(true);
        int_button_settings->setEnabled(false);
    } else {
        state.run_completed = true;
        int_button_stop->hide();
        int_button_report->show();
    }
    int_grid_files->setEnabled(true);
    run_in_progress_ = false;
    if (runs > donation_runs) do_message_donation();
    do_focus();
}

void TfrmMain::do_stop() {
    int_button_stop->hide();
    int_button_resume->show();
    int_button_resume->setEnabled(false);
    state.pause_requested = true;
}

void TfrmMain::int_button_clear_action() {
    set_caption("lumra");
    int_grid_files->set_fixed_rows(0);
    int_grid_files->set_col_count(grid_columns);
    int_grid_files->set_row_count(1);
    int_grid_files->clearContents();
    set_headers();
    destroy_preview();

    state.switches.clear();
    state.planning_total_bytes = 0;
    state.total_original_bytes = 0;
    state.total_optimized_bytes = 0;
    state.total_saved_bytes = 0;
    state.files_present = false;
    state.run_completed = false;
    state.pause_requested = false;
    state.preview_failed = false;
    state.next_row = 1;
    state.elapsed_seconds = 0;
    run_files_.clear();

    int_button_clear->setEnabled(false);
    int_button_clear->show();
    int_button_optimize->setEnabled(false);
    int_button_optimize->show();
    int_button_resume->hide();
    int_button_settings->setEnabled(true);
    int_button_settings->show();
    int_button_report->setEnabled(true);
    int_button_report->hide();

    int_group_settings->hide();
    int_paypal_icon->hide();
    int_paypal_text->hide();
    change_status_lossy();
    ProgressBar->hide();
    int_grid_files->setEnabled(true);
    int_grid_files->show();
    int_drag_drop_text->show();
    drag_accept_files(true);
    do_focus();
    do_message_bar(status_message::ready);
    // A locked window stays locked when its list is emptied.
    if (!engine_usable_) lock_controls();
}

// ---------------------------------------------------------------------------------------------
// Settings

front_end_settings TfrmMain::settings_of_controls() const {
    front_end_settings s;
    s.png_level = int_compression_level->currentIndex();
    s.jpeg_level = int_compression_level_jpeg->currentIndex();
    s.method = chosen_method();
    s.quality = settings_quality_bar->value();
    s.srgb = static_cast<srgb_mode>(settings_srgb_transform->currentIndex());
    s.rotation = settings_jpeg_rotation->isChecked();
    s.image_resize = settings_image_resize->isChecked();
    s.resolution = settings_resolution->currentIndex();
    s.meta = settings_meta->isChecked();
    s.keep_rgb = settings_keep_rgb->isChecked();
    s.multitask = settings_multitask_list->currentIndex();
    s.auto_run = settings_auto_run->currentIndex();
    s.runs = runs;
    return s;
}

void TfrmMain::set_flags(bool preview) {
    switch_settings w = switch_settings_of(settings_of_controls());
    if (preview && preview_window_ != nullptr) w.quality = preview_quality_;
    state.switches = build_switches(w, preview);
}

void TfrmMain::set_settings_controls(const front_end_settings& s, bool quietly) {
    QSignalBlocker hold_rotation(quietly ? settings_jpeg_rotation : nullptr);
    QSignalBlocker hold_resize(quietly ? settings_image_resize : nullptr);
    QSignalBlocker hold_meta(quietly ? settings_meta : nullptr);
    QSignalBlocker hold_colours(quietly ? settings_keep_rgb : nullptr);
    int_compression_level->setCurrentIndex(s.png_level);
    int_compression_level_jpeg->setCurrentIndex(s.jpeg_level);
    settings_enable_lossy->setCurrentIndex(index_of(s.method));
    settings_quality_bar->setValue(s.quality);
    settings_srgb_transform->setCurrentIndex(index_of(s.srgb));
    settings_jpeg_rotation->setChecked(s.rotation);
    settings_image_resize->setChecked(s.image_resize);
    settings_resolution->setCurrentIndex(s.resolution);
    settings_meta->setChecked(s.meta);
    settings_keep_rgb->setChecked(s.keep_rgb);
    settings_multitask_list->setCurrentIndex(s.multitask);
    settings_auto_run->setCurrentIndex(s.auto_run);
}

void TfrmMain::get_ini() {
    // The values as the panel would show them: a file may lack keys, or hold values that the
    // panel's rules rule out, and the switch text is read from the controls before the panel
    // is ever opened.
    front_end_settings s = consistent_settings(load_settings(settings_file_path()));
    runs = s.runs;
    // Loading assigns the boxes as clicks would, so that their rules shape loaded values.
    set_settings_controls(s, false);
    settings_loaded_ = true;
}

void TfrmMain::save_ini() { (void)save_settings(settings_file_path(), settings_of_controls()); }

void TfrmMain::reset_ini() {
    front_end_settings s = reset_settings();
    s.runs = runs;
    // Assigned one by one with their handlers live, a box still checked from before ("preserve
    // all meta-data") would uncheck rotation after rotation was set; the rules run once instead,
    // on the whole set of reset values, which they leave as they are.
    set_settings_controls(s, true);
    settings_enable_lossy->setEnabled(true);
    settings_meta->setEnabled(true);
    settings_jpeg_rotation->setEnabled(true);
    settings_image_resize->setEnabled(true);
    settings_keep_rgb->setEnabled(true);
    change_status_lossy();
    if (settings_panel_open()) int_button_reset->setEnabled(false);
}

void TfrmMain::change_status_lossy() {
    settings_ratio->setChecked(true);
    settings_ratio->setEnabled(false);
    // The values first, by the same rules as loaded settings; a box that changes here runs
    // these rules again, on values that they leave as they are.
    const front_end_settings shown = consistent_settings(settings_of_controls());
    settings_srgb_transform->setCurrentIndex(index_of(shown.srgb));
    settings_image_resize->setChecked(shown.image_resize);
    settings_keep_rgb->setChecked(shown.keep_rgb);
    settings_jpeg_rotation->setChecked(shown.rotation);
    // Then what the method and the metadata box leave to choose.
    const bool lossy = shown.method == compression_method::lossy;
    if (lossy) {
        for (QWidget* w : std::initializer_list<QWidget*> {settings_quality_bar, settings_quality_info, settings_color_profile,
                                                           settings_srgb_transform, settings_image_resize,
                                                           settings_resize_text}) {
            w->setEnabled(true);
        }
        settings_keep_rgb->setEnabled(false);
    } else {
        settings_quality_bar->setEnabled(false);
        settings_quality_info->setEnabled(false);
        settings_image_resize->setEnabled(false);
        settings_resolution->setEnabled(false);
        settings_resize_text->setEnabled(false);
        settings_keep_rgb->setEnabled(true);
    }
    if (shown.meta) {
        settings_srgb_transform->setEnabled(false);
        settings_jpeg_rotation->setEnabled(false);
    } else {
        if (lossy) settings_srgb_transform->setEnabled(true);
        settings_jpeg_rotation->setEnabled(true);
    }
    settings_resolution->setEnabled(settings_image_resize->isEnabled() && settings_image_resize->isChecked());
    do_focus();
}

void TfrmMain::do_focus() {
    if (settings_panel_open()) {
        for (QPushButton* b : {int_button_save, int_button_reset}) {
            if (!b->isHidden() && !b->isEnabled()) b->setEnabled(true);
        }
    }
    // No control keeps the focus, so that no focus frame shows and keys reach the window.
    if (QWidget* focused = focusWidget()) focused->clearFocus();
    setFocus();
}

void TfrmMain::int_button_settings_action() {
    if (!settings_panel_open()) {
        int_group_settings->show();
        int_group_settings->raise();
        int_button_clear->setEnabled(false);
        int_button_clear->hide();
        int_button_resume->hide();
        int_button_optimize->setEnabled(false);
        int_button_optimize->show();
        int_button_settings->setEnabled(true);
        int_button_settings->show();
        int_button_reset->setEnabled(true);
        int_button_reset->show();
        int_button_save->setEnabled(true);
        int_button_save->show();
        settings_enable_lossy->setEnabled(true);
        int_paypal_icon->hide();
        int_paypal_text->hide();
        change_status_lossy();
        ProgressBar->hide();
        int_grid_files->hide();
        int_drag_drop_text->hide();
        drag_accept_files(false);
        do_message_bar(status_message::options);
        do_focus();
        return;
    }
    int_group_settings->hide();
    int_button_reset->setEnabled(false);
    int_button_reset->hide();
    int_button_save->setEnabled(false);
    int_button_save->hide();
    drag_accept_files(true);
    int_grid_files->show();
    if (!state.files_present) int_drag_drop_text->show();
    if (state.pause_requested) {
        int_button_resume->show();
    } else {
        int_button_optimize->show();
    }
    int_button_clear->show();
    int_button_clear->setEnabled(state.files_present);
    int_button_optimize->setEnabled(state.files_present);
    do_message_bar(status_message::ready);
    do_focus();
}

void TfrmMain::int_button_save_action() {
    save_ini();
    int_button_settings_action();
}

// ---------------------------------------------------------------------------------------------
// File list

void TfrmMain::add_path(const std::string& path) {
    drag_accept_files(false);
    walk_path(path, [this](const std::string& file) {
        int row = int_grid_files->row_count();
        int_grid_files->set_row_count(row + 1);
        int_grid_files->set_cell(0, row, shown_path(file));
        int_grid_files->set_cell_bytes(0, row, file);
        int_grid_files->set_cell(1, row, qtext(size_text(file_size_of(file))));
        for (int c = 2; c < grid_columns; ++c) int_grid_files->set_cell(c, row, QString());
        state.files_present = true;
        do_message_bar(chosen_method() == compression_method::lossy ? status_message::click_to_preview
                                                                    : status_message::ready);
    });
}

void TfrmMain::after_paths_added(bool dropped) {
    if (!state.files_present) return;
    int_drag_drop_text->hide();
    if (settings_auto_run->currentIndex() == 0) {
        int_button_optimize->setEnabled(true);
        int_button_clear->setEnabled(true);
    } else if (dropped) {
        // A drop's run starts once the drop has been delivered. Inside the window system's drop
        // transaction the whole run would keep the drag's source waiting, and "close when
        // finished" would destroy the window the transaction still refers to, which crashed
        // the toolkit's event handling right after.
        QTimer::singleShot(0, this, [this] { do_autorun(); });
    } else {
        do_autorun();
    }
}

void TfrmMain::drop_files(const std::vector<std::string>& paths) {
    // During a run or a preview a drop could start a second engine process through autorun; and
    // under the open settings panel it would start a run nobody sees. The drop is refused, as
    // it is while the engine is missing: the rows could never be run.
    if (!form_drop_allowed() || !engine_ready()) return;
    if (int_grid_files->row_count() == 0) {
        int_grid_files->set_col_count(grid_columns);
        int_grid_files->set_row_count(1);
        set_headers();
    }
    if (!paths.empty()) {
        vcl::cursor_hourglass();
        vcl::process_messages();
        for (const std::string& p : paths) {
            if (!p.empty()) add_path(p);
        }
        if (int_grid_files->row_count() > 1) {
            int_grid_files->set_fixed_rows(1);
            ProgressBar->setValue(0);
        }
        vcl::cursor_default();
    }
    drag_accept_files(true);
    after_paths_added(true);
}

void TfrmMain::tmrMainTimer() {
    tmrMain->stop();
    // Only the command line's paths are this step's: rows that drops added had their own
    // autorun, which a second one here would repeat as an empty run or end early.
    if (options_.arguments.empty()) return;
    // Inside a run that a drop started, or beside a preview or the open settings panel, the
    // paths wait until the window is back to its list.
    if (busy() || settings_panel_open()) {
        tmrMain->start();
        return;
    }
    const int rows_before = int_grid_files->row_count();
    vcl::cursor_hourglass();
    vcl::process_messages();
    // The engine works in the program's own folder, so a relative path is made whole against
    // the folder the program was started from.
    for (const std::string& a : options_.arguments) {
        std::error_code ec;
        std::filesystem::path whole = a.empty() ? std::filesystem::path() : std::filesystem::absolute(a, ec);
        add_path(ec || a.empty() ? a : whole.string());
    }
    drag_accept_files(true);
    vcl::cursor_default();
    if (int_grid_files->row_count() > rows_before) {
        // Their own autorun decides about closing.
        close_after_start_paths_ = false;
        after_paths_added(false);
    } else if (close_after_start_paths_) {
        close();
    }
}

void TfrmMain::do_autorun() {
    // Only a run that this step started may end the program, and not while the command line's
    // paths still wait to be added and run: then the start timer closes it after them.
    const std::uint32_t started_before = runs_started_;
    int_button_optimize_action();
    const bool ran = runs_started_ != started_before;
    if (!ran || settings_auto_run->currentIndex() != 2 || state.pause_requested) return;
    if (start_paths_pending()) {
        close_after_start_paths_ = true;
        return;
    }
    close();
}

void TfrmMain::FormResize() {
    const int w = int_grid_files->width();
    for (int c = 0; c < grid_columns; ++c) int_grid_files->set_col_width(c, c == 1 || c == 2 ? w / 4 : w / 2);
    ProgressBar->setValue(0);
    // The open settings panel takes no drops either: they would fill the list underneath it.
    if (!run_in_progress_ && !settings_panel_open()) drag_accept_files(true);
    if (isMinimized() || isMaximized()) {
        int_drag_drop_text->hide();
    } else if (!state.files_present && !settings_panel_open()) {
        int_drag_drop_text->show();
    }
}

// ---------------------------------------------------------------------------------------------
// Report

void TfrmMain::do_report() {
    int_button_report->setEnabled(false);
    std::vector<report_row> rows;
    for (int r = 1; r < int_grid_files->row_count(); ++r) {
        rows.push_back({row_path(r), int_grid_files->cell(1, r).toStdString(),
                        int_grid_files->cell(2, r).toStdString(), int_grid_files->cell(3, r).toStdString(),
                        int_grid_files->cell(4, r).toStdString()});
    }
    std::string path = platform::exchange_path("dravo.csv");
    // A row per listing, but the total line counts a file's size once for as long as no change
    // came between its runs (the rows of a file listed three times would count it three
    // times), and its saving as its runs' savings, the status bar's figure.
    if (write_report(path, rows, run_files_.bytes_before(), run_files_.bytes_after()) && file_exists(path) &&
        options_.shell_open) {
        options_.shell_open(path);
    }
    int_button_report->hide();
    int_button_settings->show();
    do_focus();
    showMinimized();
}

// ---------------------------------------------------------------------------------------------
// Preview

void TfrmMain::int_grid_filesFixedCellClick(int /*col*/, int row) {
    // A click that arrives while the check of an earlier click runs (events are processed then)
    // is dropped: only one engine process may run, and only one preview window open.
    if (row == 0 || busy()) return;
    // From the check to the end of the preview the window is busy, also between the engine
    // processes and while the preview window is open.
    preview_in_progress_ = true;
    state.selected_row = row;
    if (preview_check()) preview_original();
    preview_in_progress_ = false;
    do_focus();
}

bool TfrmMain::preview_check() {
    std::string path = row_path(state.selected_row);
    if (!file_exists(path)) return false;
    state.switches = preview_check_switches;
    if (run_engine({path}) == cannot_preview_code) {
        do_message_bar(status_message::cannot_preview);
        return false;
    }
    if (chosen_method() == compression_method::lossless) {
        // "settings" cannot be opened while a run is paused; only "clear" leads back to it.
        do_message_bar(int_button_settings->isEnabled() ? status_message::enable_lossy
                                                        : status_message::clear_to_preview);
        return false;
    }
    return !state.run_completed;
}

void TfrmMain::preview_original() { preview_if_present(false); }

void TfrmMain::preview_lossy() { preview_if_present(true); }

void TfrmMain::preview_if_present(bool lossy) {
    // The file may have gone since the check.
    if (file_exists(row_path(state.selected_row))) {
        view_image(lossy);
    } else {
        do_focus();
        do_message_bar(status_message::error);
    }
}

int TfrmMain::settings_quality() const { return settings_quality_bar->value(); }

void TfrmMain::preview_lossy_at(int quality) {
    preview_quality_ = quality;
    preview_lossy();
}

void TfrmMain::preview_closed(int quality) {
    settings_quality_bar->setValue(quality);
    int_grid_files->setEnabled(true);
    destroy_preview();
    do_message_bar(status_message::click_to_preview);
    do_focus();
}

namespace {

// The result file a lossy preview of a file with this extension leaves, if any.
const char* result_file_of(const std::string& extension) {
    std::string e = extension;
    if (e == ".PNG") e = ".png";
    if (e == ".JPG" || e == ".JPEG" || e == ".jpeg") e = ".jpg";
    if (e == ".png") return png_result_file;
    if (e == ".jpg") return jpg_result_file;
    return nullptr;
}

}  // namespace

void TfrmMain::view_image(bool lossy) {
    delete_preview_files();
    state.preview_failed = false;
    std::string path = row_path(state.selected_row);
    const char* result_file = result_file_of(extension_of(path));
    int_grid_files->setEnabled(false);

    if (lossy) {
        set_flags(true);
        state.switches += preview_switch;
    } else {
        state.switches = preview_original_switches;
    }
    (void)run_engine({path});  // the files it leaves tell the outcome

    std::string result_path = result_file != nullptr ? platform::exchange_path(result_file) : std::string();
    if (lossy) {
        if (!result_path.empty() && file_exists(result_path)) preview_.viewer_size = static_cast<std::int32_t>(file_size_of(result_path));
    } else {
        preview_.viewer_size = preview_.original_size = static_cast<std::int32_t>(file_size_of(path));
    }

    QImage picture;
    std::string picture_path = platform::exchange_path(view_file);
    if (picture_path.empty() || file_size_of(picture_path) <= smallest_picture ||
        !picture.load(QFile::decodeName(QByteArray::fromStdString(picture_path)), "PNG")) {
        state.preview_failed = true;
    }

    if (!state.preview_failed) {
        preview_.last_picture = picture;
        if (lossy) {
            preview_.lossy_picture = picture;
            preview_.lossy_size = preview_.viewer_size;
        } else {
            preview_.original_picture = picture;
        }
        if (!state.preview_open) {
            state.preview_open = true;
            auto* window = new TfrmAbout(*this, preview_, this);
            preview_window_ = window;
            if (windowFlags() & Qt::WindowStaysOnTopHint) {
                setWindowFlag(Qt::WindowStaysOnTopHint, false);
                QWidget::show();
                window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
            }
            window->exec();
            // From the first preview on the main window stays above other programs' windows.
            setWindowFlag(Qt::WindowStaysOnTopHint, true);
            QWidget::show();
            preview_window_ = nullptr;
            delete window;
        }
    } else if (lossy) {
        preview_.lossy_picture = preview_.last_picture;
        if (!result_path.empty() && file_exists(result_path)) preview_.lossy_size = static_cast<std::int32_t>(file_size_of(result_path));
    } else {
        int_grid_files->setEnabled(true);
    }
}

// ---------------------------------------------------------------------------------------------
// Start-up and window behaviour

void TfrmMain::FormCreate() {
    int_grid_files->set_col_count(grid_columns);
    const int w = int_grid_files->width();
    const int start_widths[] = {w / 2, w / 4, w / 4, w / 8};
    for (int c = 0; c < 4; ++c) int_grid_files->set_col_width(c, start_widths[c]);
    set_headers();
    engine_usable_ = get_path();
    if (engine_usable_) {
        reset_ini();
        get_ini();
        do_focus();
        do_message_bar(status_message::ready);
    } else {
        do_lock();
    }
}

bool TfrmMain::get_path() {
    if (!is_64bit_system) {
        lock_message_ = status_message::require_64bit;
        return false;
    }
    state.engine_folder = options_.own_folder;
    if (!state.engine_folder.empty() && state.engine_folder.back() != '/') state.engine_folder += '/';
    const engine_location engine = locate_engine(state.engine_folder);
    state.engine_path = engine.path;
    lock_message_ = engine.presence == engine_presence::not_executable ? status_message::engine_not_executable
                                                                      : status_message::engine_missing;
    return engine.presence == engine_presence::found;
}

void TfrmMain::do_lock() {
    if (state.files_present) int_button_clear_action();
    lock_controls();
}

void TfrmMain::lock_controls() {
    drag_accept_files(false);
    int_grid_files->setEnabled(false);
    int_button_optimize->setEnabled(false);
    int_button_clear->setEnabled(false);
    int_button_settings->setEnabled(false);
    do_message_bar(lock_message_);
}

bool TfrmMain::engine_found_now() const {
    return engine_usable_ || (is_64bit_system && locate_engine(state.engine_folder).presence == engine_presence::found);
}

bool TfrmMain::engine_ready() {
    if (engine_usable_) return true;
    if (!get_path()) {
        do_message_bar(lock_message_);
        return false;
    }
    // The engine came while the window was locked: the window becomes what a start with the
    // engine makes it, with the user's settings loaded, and keeps the rows it has.
    engine_usable_ = true;
    reset_ini();
    get_ini();
    int_grid_files->setEnabled(true);
    int_button_settings->setEnabled(true);
    int_button_clear->setEnabled(state.files_present);
    int_button_optimize->setEnabled(state.files_present);
    do_focus();
    do_message_bar(status_message::ready);
    return true;
}

bool TfrmMain::FormCloseQuery() {
    // Hidden, the window ends a running engine; the run then ends without starting further
    // processes and writes the settings, and the program ends.
    hide();
    runner_.end();
    return true;
}

void TfrmMain::FormKeyUp(int key) {
    if (key == vcl::vk_escape) showMinimized();
}

}  // namespace lumra
