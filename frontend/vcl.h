// A thin layer over Qt Widgets with the few component behaviours the desktop program's forms
// are written against: a form with key preview, file dropping that can be switched on and off,
// and close and resize events; a string grid addressed by column and row whose row 0 can be
// the fixed header row; a one-panel status bar; a picture that stretches proportionally; the
// screen cursor and the processing of pending window events. Everything else the forms use
// is a plain Qt widget. Nothing here throws or prints.
#pragma once

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QStatusBar>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace vcl {

// Virtual key codes of the keys the forms react to.
inline constexpr int vk_escape = 27;
inline constexpr int vk_f1 = 112;
inline constexpr int vk_f2 = 113;

// Processes the pending window events once.
void process_messages();
// The hourglass while the program works without a window loop of its own, and back.
void cursor_hourglass();
void cursor_default();

// A top-level form. It sees every key release of its controls first (key preview), takes
// dropped files only while `drag_accept_files(true)` is in force, and asks its close query
// before it closes. A form is never closed by Esc of its own accord.
class TForm : public QDialog {
public:
    explicit TForm(QWidget* parent = nullptr);
    ~TForm() override;

    void set_caption(const QString& caption) { setWindowTitle(caption); }
    [[nodiscard]] QString caption() const { return windowTitle(); }

    // Whether dropped files are taken.
    void drag_accept_files(bool accept) { accept_drops_ = accept; }
    [[nodiscard]] bool accepts_dropped_files() const { return accept_drops_; }

protected:
    // A key was released in the form or any of its controls; the key as a virtual key code
    // (0 for keys without one).
    virtual void form_key_up(int /*key*/) {}
    // The form is asked to close; false keeps it open.
    virtual bool form_close_query() { return true; }
    virtual void form_resize() {}
    // Local paths of files and folders dropped on the form, in drop order, as the file system's
    // bytes (a name that is not UTF-8 arrives as it is on disk).
    virtual void form_drop_files(const std::vector<std::string>& /*paths*/) {}
    // Whether the form takes a drop at this moment, beside `drag_accept_files`; a refused drag
    // is told to its source as refused.
    [[nodiscard]] virtual bool form_drop_allowed() const { return true; }

    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void reject() override {}
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool accept_drops_ = false;
};

// A string grid: cells addressed (column, row), row 0 included. With one fixed row the texts
// of row 0 show as the header that stays in view; without, row 0 scrolls like any other row.
// The first `fixed_cols` columns report clicks through `on_fixed_cell_click`; rows from 1 on
// are drawn by `on_draw_cell` when it is set.
class TStringGrid : public QTableWidget {
public:
    explicit TStringGrid(QWidget* parent = nullptr);

    [[nodiscard]] QString cell(int col, int row) const;
    void set_cell(int col, int row, const QString& text);
    // Bytes a cell keeps beside its text (a file name as the file system has it, which its
    // shown text may not render exactly); empty when none were set.
    [[nodiscard]] std::string cell_bytes(int col, int row) const;
    void set_cell_bytes(int col, int row, const std::string& bytes);
    [[nodiscard]] int row_count() const { return rowCount(); }
    void set_row_count(int rows);
    [[nodiscard]] int col_count() const { return columnCount(); }
    void set_col_count(int cols);
    [[nodiscard]] int fixed_rows() const { return fixed_rows_; }
    void set_fixed_rows(int rows);
    int fixed_cols = 0;
    void set_col_width(int col, int width) { setColumnWidth(col, width); }

    std::function<void(int col, int row)> on_fixed_cell_click;
    // Draws one cell of a row from 1 on: painter, column, row, the cell's rectangle.
    std::function<void(QPainter&, int col, int row, const QRect&)> on_draw_cell;

private:
    void refresh_header();
    int fixed_rows_ = 0;
};

// A status bar of one text panel.
class TStatusBar : public QStatusBar {
public:
    TStatusBar(QWidget* parent, int panel_width);
    void set_panel_text(const QString& text) { panel_->setText(text); }
    [[nodiscard]] QString panel_text() const { return panel_->text(); }

private:
    QLabel* panel_;
};

// A picture control: holds an image and shows it stretched proportionally into its area.
class TImage : public QWidget {
public:
    explicit TImage(QWidget* parent = nullptr) : QWidget(parent) {}
    void set_picture(const QImage& picture) {
        picture_ = picture;
        update();
    }
    [[nodiscard]] const QImage& picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

}  // namespace vcl
