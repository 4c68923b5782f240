// The preview window: the picture of the unchanged image and, on request, of the lossy result at
// the quality of the window's own bar, so that the two can be compared before the list is
// optimised. It reads the pictures and sizes from the preview model and asks the main window
// for lossy runs through `preview_host`; it never changes an image file, and deletes the
// preview files when it closes.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <cstdint>

#include "frontend/preview_model.h"
#include "frontend/status_texts.h"
#include "frontend/vcl.h"

namespace lumra {

class TfrmAbout : public vcl::TForm {
public:
    // Creating the window shows the picture of the unchanged image (`show`).
    TfrmAbout(preview_host& host, const preview_model& model, QWidget* parent);

    void show();
    void view_original();
    void view_lossy();
    void apply_lossy();
    [[nodiscard]] bool check_settings() const;
    void change_status_apply();
    void change_status_button(int view);
    void disable_stuff();
    void set_from_preview();
    void do_close();
    void do_focus();
    void do_message_bar(preview_status status, std::int64_t size);
    // Key release with key preview: Esc closes, F1 the lossy view, F2 the original view.
    void FormKeyUp(int key);
    [[nodiscard]] QString status_text() const { return stbMain->panel_text(); }
    [[nodiscard]] std::int32_t shown() const { return shown_size; }

    QGroupBox* int_preview;
    vcl::TImage* Image2;
    QPushButton* int_button_view_lossy;
    QPushButton* int_button_view_original;
    QPushButton* int_button_exit;
    QSlider* preview_quality_bar;
    QLabel* int_f1;
    QLabel* int_f2;
    vcl::TStatusBar* stbMain;

    bool preview_idle = true;
    bool preview_busy = false;
    bool first_lossy_view = true;
    std::int32_t last_lossy_quality = 0;
    std::int32_t shown_size = 0;

protected:
    void form_key_up(int key) override { FormKeyUp(key); }
    bool form_close_query() override;

private:
    preview_host& host_;
    const preview_model& model_;
    bool closing_ = false;
};

}  // namespace lumra
