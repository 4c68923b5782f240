/*
 * Shows a preview dialog that switches between the unchanged picture and a lossy result at the
 * dialog's own quality bar. The constructor builds the controls and calls show, which takes the
 * host's quality and loads the original picture. A lossy view asks the host for an engine run only
 * on the first lossy view or after the bar moved; otherwise it reuses the model's stored lossy
 * picture and size. Closing hands the bar's value back to the host and ends the dialog.
 */
#include "frontend/cppAbout.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "frontend/preview_files.h"
#include "frontend/status_texts.h"

namespace lumra {
namespace {

constexpr int client_width = 946;
constexpr int client_height = 710;
constexpr int min_window_width = 958;
constexpr int min_window_height = 739;
constexpr int status_panel_width = 650;
// Pictures this wide or high open the window maximised.
constexpr int maximise_width = 850;
constexpr int maximise_height = 540;

// Whether the pointer entering or leaving a control should take the focus back.
class focus_on_hover : public QObject {
public:
    explicit focus_on_hover(TfrmAbout* form) : QObject(form), form_(form) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) form_->do_focus();
        // The base filter passes the event on, so the watched control still gets it.
        return QObject::eventFilter(watched, event);
    }

private:
    TfrmAbout* form_;
};

}  // namespace

TfrmAbout::TfrmAbout(preview_host& host, const preview_model& model, QWidget* parent)
    : vcl::TForm(parent), host_(host), model_(model) {
    set_caption("preview");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint);
    setMinimumSize(min_window_width, min_window_height);
    resize(client_width, client_height);

    auto* layout = new QVBoxLayout(this);
    int_preview = new QGroupBox("   image   ", this);
    auto* picture_layout = new QVBoxLayout(int_preview);
    Image2 = new vcl::TImage(int_preview);
    Image2->setAttribute(Qt::WA_TranslucentBackground);
    picture_layout->addWidget(Image2);
    layout->addWidget(int_preview, 1);

    auto* buttons = new QHBoxLayout();
    // Buttons start disabled and never take focus; show enables them once the first picture is
    // loaded.
    auto button = [this](const char* caption) {
        auto* b = new QPushButton(caption, this);
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
        b->setEnabled(false);
        return b;
    };
    int_button_view_lossy = button("lossy");
    int_f1 = new QLabel("F1", this);
    int_button_view_original = button("original");
    int_f2 = new QLabel("F2", this);
    preview_quality_bar = new QSlider(Qt::Horizontal, this);
    preview_quality_bar->setRange(0, 8);
    preview_quality_bar->setPageStep(1);
    preview_quality_bar->setTickPosition(QSlider::TicksBelow);
    preview_quality_bar->setValue(7);
    preview_quality_bar->setEnabled(false);
    int_button_exit = button("ok");
    buttons->addWidget(int_button_view_lossy);
    buttons->addWidget(int_f1);
    buttons->addWidget(int_button_view_original);
    buttons->addWidget(int_f2);
    buttons->addWidget(new QLabel("quality factor", this));
    buttons->addWidget(preview_quality_bar, 1);
    buttons->addWidget(int_button_exit);
    layout->addLayout(buttons);
    stbMain = new vcl::TStatusBar(this, status_panel_width);
    layout->addWidget(stbMain);

    auto* hover = new focus_on_hover(this);
    installEventFilter(hover);
    int_preview->installEventFilter(hover);
    Image2->installEventFilter(hover);

    connect(int_button_view_lossy, &QPushButton::clicked, this, [this] { view_lossy(); });
    connect(int_button_view_original, &QPushButton::clicked, this, [this] { view_original(); });
    connect(int_button_exit, &QPushButton::clicked, this, [this] { do_close(); });
    // show moves this bar while preview_idle is still true, so that move does not enable the lossy
    // button.
    connect(preview_quality_bar, &QSlider::valueChanged, this, [this] { change_status_apply(); });

    show();
}

void TfrmAbout::show() {
    first_lossy_view = true;
    preview_quality_bar->setValue(host_.settings_quality());
    last_lossy_quality = preview_quality_bar->value();
    int_button_exit->setEnabled(true);
    int_button_view_lossy->setEnabled(true);
    int_button_view_original->setEnabled(false);
    preview_quality_bar->setEnabled(true);
    view_original();
    const QImage& picture = Image2->picture();
    // A 900 by 400 picture reaches the width limit and opens the window maximised.
    if (picture.width() >= maximise_width || picture.height() >= maximise_height) {
        setWindowState(windowState() | Qt::WindowMaximized);
    }
    do_message_bar(preview_status::original, shown_size);
    // Cleared last: until here do_focus and bar changes do nothing.
    preview_idle = false;
}

void TfrmAbout::view_original() {
    preview_busy = true;
    disable_stuff();
    Image2->set_picture(model_.original_picture);
    shown_size = model_.original_size;
    change_status_button(2);
    do_message_bar(preview_status::original, shown_size);
    do_focus();
    preview_busy = false;
}

void TfrmAbout::view_lossy() {
    preview_busy = true;
    disable_stuff();
    // Example: lossy viewed at 5, then the original, with the bar untouched: F1 reuses the stored
    // lossy picture without an engine run. With the bar moved to 6, check_settings is true and the
    // engine runs again.
    if (first_lossy_view) {
        apply_lossy();
        first_lossy_view = false;
    } else if (check_settings()) {
        apply_lossy();
    } else {
        // The bar is where it was at the last lossy view: its picture and size still hold.
        Image2->set_picture(model_.lossy_picture);
        shown_size = model_.lossy_size;
    }
    last_lossy_quality = preview_quality_bar->value();
    change_status_button(1);
    do_message_bar(preview_status::lossy, shown_size);
    do_focus();
    preview_busy = false;
}

void TfrmAbout::apply_lossy() {
    host_.preview_lossy_at(preview_quality_bar->value());
    // If the run yields no picture, the model's last picture is unchanged, so the previous picture
    // stays in view.
    Image2->set_picture(model_.last_picture);
    shown_size = model_.viewer_size;
}

bool TfrmAbout::check_settings() const { return preview_quality_bar->value() != last_lossy_quality; }

// After a lossy view the lossy button is disabled; moving the bar enables it again so the new
// quality can be shown.
void TfrmAbout::change_status_apply() {
    if (preview_idle) return;
    int_button_view_lossy->setEnabled(true);
    do_focus();
}

// 1 means the lossy picture is shown, 2 the original; each view enables the button for the other
// one.
void TfrmAbout::change_status_button(int view) {
    int_button_view_lossy->setEnabled(view != 1);
    int_button_view_original->setEnabled(view == 1);
    preview_quality_bar->setEnabled(true);
    int_button_exit->setEnabled(true);
}

// Events are processed while the engine runs, so all controls are disabled to stop a second
// request beside it.
void TfrmAbout::disable_stuff() {
    int_button_view_lossy->setEnabled(false);
    int_button_view_original->setEnabled(false);
    int_button_exit->setEnabled(false);
    preview_quality_bar->setEnabled(false);
}

void TfrmAbout::set_from_preview() {
    // The quality last chosen here becomes the setting of the next runs.
    host_.preview_closed(preview_quality_bar->value());
    do_message_bar(preview_status::cleared, 0);
}

void TfrmAbout::do_close() {
    preview_busy = true;
    delete_preview_files();
    disable_stuff();
    set_from_preview();
    preview_idle = true;
    // Set before done, so a close query arriving afterwards passes at once without a second
    // do_close.
    closing_ = true;
    hide();
    done(QDialog::Accepted);
}

void TfrmAbout::do_focus() {
    if (preview_idle) return;
    int_preview->setFocus();
    // Clearing the focused control leaves the form itself focused, so key releases reach
    // FormKeyUp.
    if (QWidget* focused = focusWidget()) focused->clearFocus();
    setFocus();
}

void TfrmAbout::do_message_bar(preview_status status, std::int64_t size) {
    stbMain->set_panel_text(QString::fromStdString(preview_status_text(status, size)));
}

void TfrmAbout::FormKeyUp(int key) {
    // F1 and F2 act only while their button is enabled, so F1 on a lossy view with an unmoved bar
    // does nothing.
    if (preview_busy) return;
    if (key == vcl::vk_escape) {
        do_close();
    } else if (key == vcl::vk_f1 && int_button_view_lossy->isEnabled()) {
        view_lossy();
    } else if (key == vcl::vk_f2 && int_button_view_original->isEnabled()) {
        view_original();
    }
}

bool TfrmAbout::form_close_query() {
    // The window has no close box; a close from elsewhere goes the way of "ok".
    if (closing_) return true;
    // While a view loads the close is refused: closing_ stays false and false is returned.
    if (!preview_busy) do_close();
    return closing_;
}

}  // namespace lumra
