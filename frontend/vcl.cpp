/*
 * Implements the component layer over Qt Widgets. TForm installs itself as an application-wide
 * event filter, so it sees key releases from any of its own widgets. It maps them to virtual key
 * codes and routes resize, close and drop events to overridable hooks, with drops gated by its
 * flag. TStringGrid lets row 0 become the horizontal header. Its delegate hands drawing from row 1
 * on to a callback, and a second data role keeps raw bytes beside each cell's text. TStatusBar
 * adds a fixed-width bold panel, and TImage scales its picture keeping the aspect ratio.
 */
#include "frontend/vcl.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QUrl>

namespace vcl {

void process_messages() { QCoreApplication::processEvents(); }

void cursor_hourglass() { QApplication::setOverrideCursor(Qt::WaitCursor); }

// Override cursors stack, so this pops every level. One call therefore undoes any number of
// cursor_hourglass calls.
void cursor_default() {
    while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
}

namespace {

int virtual_key(int qt_key) {
    if (qt_key == Qt::Key_Escape) return vk_escape;
    // Qt's F1 to F24 codes are consecutive and map onto consecutive codes from vk_f1, so F2 gives
    // 113. Every other key gives 0.
    if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F24) return vk_f1 + (qt_key - Qt::Key_F1);
    return 0;
}

}  // namespace

TForm::TForm(QWidget* parent) : QDialog(parent) {
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    // The filter sees events for every object in the application; the destructor removes it again.
    qApp->installEventFilter(this);
}

TForm::~TForm() { qApp->removeEventFilter(this); }

bool TForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyRelease && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        auto* key = static_cast<QKeyEvent*>(event);
        // A key release reaches the filter once per widget it passes; take it at the widget
        // that has the focus, or the form itself.
        if (widget->window() == this && !key->isAutoRepeat() && (widget == QApplication::focusWidget() || widget == this)) {
            form_key_up(virtual_key(key->key()));
            // Returning true consumes the release, so the widget itself never receives it.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TForm::keyPressEvent(QKeyEvent* event) {
    // Esc would close a dialog; the forms handle it on key release themselves.
    if (event->key() == Qt::Key_Escape) {
        // Accepting the press keeps QDialog's own Esc handling from running. The empty reject
        // override covers the other route to closing.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TForm::resizeEvent(QResizeEvent* event) {
    // The base call runs first, so the form's hook sees the new geometry.
    QDialog::resizeEvent(event);
    form_resize();
}

void TForm::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Minimising and restoring resize a form as far as its own logic is concerned.
    if (event->type() == QEvent::WindowStateChange) form_resize();
}

void TForm::closeEvent(QCloseEvent* event) {
    if (form_close_query()) {
        event->accept();
    } else {
        event->ignore();
    }
}

void TForm::dragEnterEvent(QDragEnterEvent* event) {
    // A drag without URLs, or one arriving while either switch is off, is refused. That refusal
    // lets the drag source show the drop as not allowed.
    if (accept_drops_ && form_drop_allowed() && event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TForm::dragMoveEvent(QDragMoveEvent* event) {
    if (accept_drops_ && form_drop_allowed() && event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TForm::dropEvent(QDropEvent* event) {
    if (!accept_drops_ || !form_drop_allowed() || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        // The encoded path keeps every byte of the name; decoding it to text first would turn
        // bytes that are not UTF-8 into replacement characters and name another file.
        if (url.isLocalFile()) paths.push_back(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString());
    }
    // The drop is accepted even when no URL was a local file; the hook then receives an empty
    // list.
    event->acceptProposedAction();
    form_drop_files(paths);
}

namespace {

// Hands the drawing of rows from 1 on to the grid's handler; row 0 keeps the usual look.
class grid_delegate : public QStyledItemDelegate {
public:
    explicit grid_delegate(TStringGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Row 0 is left to the default painter, even when the callback is set. The painter state
        // is saved and restored around the callback, so changes it makes to pens, brushes or
        // clipping do not leak into later cells.
        if (index.row() >= 1 && grid_->on_draw_cell) {
            painter->save();
            grid_->on_draw_cell(*painter, index.column(), index.row(), option.rect);
            painter->restore();
            return;
        }
        QStyledItemDelegate::paint(painter, option, index);
    }

private:
    TStringGrid* grid_;
};

}  // namespace

TStringGrid::TStringGrid(QWidget* parent) : QTableWidget(parent) {
    verticalHeader()->hide();
    horizontalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setItemDelegate(new grid_delegate(this));
    // Qt reports (row, col), and the callback receives (col, row). Clicks in columns at or past
    // fixed_cols are dropped.
    connect(this, &QTableWidget::cellClicked, this, [this](int row, int col) {
        if (col < fixed_cols && on_fixed_cell_click) on_fixed_cell_click(col, row);
    });
}

QString TStringGrid::cell(int col, int row) const {
    const QTableWidgetItem* it = item(row, col);
    return it == nullptr ? QString() : it->text();
}

void TStringGrid::set_cell(int col, int row, const QString& text) {
    // Out-of-range coordinates are ignored rather than creating items.
    if (row < 0 || col < 0 || row >= rowCount() || col >= columnCount()) return;
    QTableWidgetItem* it = item(row, col);
    if (it == nullptr) {
        setItem(row, col, new QTableWidgetItem(text));
    } else {
        it->setText(text);
    }
    // A change to row 0 refreshes the header labels, so the header keeps mirroring row 0's texts.
    if (row == 0) refresh_header();
}

namespace {

// The bytes live in a separate role from the display text, so setting one leaves the other
// unchanged.
constexpr int bytes_role = Qt::UserRole;

}  // namespace

std::string TStringGrid::cell_bytes(int col, int row) const {
    const QTableWidgetItem* it = item(row, col);
    // Gives the empty string both for a missing item and for an item that has never had bytes set.
    return it == nullptr ? std::string() : it->data(bytes_role).toByteArray().toStdString();
}

void TStringGrid::set_cell_bytes(int col, int row, const std::string& bytes) {
    if (row < 0 || col < 0 || row >= rowCount() || col >= columnCount()) return;
    QTableWidgetItem* it = item(row, col);
    if (it == nullptr) {
        // A cell created here has empty text until set_cell fills it.
        it = new QTableWidgetItem();
        setItem(row, col, it);
    }
    it->setData(bytes_role, QByteArray::fromStdString(bytes));
}

void TStringGrid::set_row_count(int rows) {
    setRowCount(rows);
    refresh_header();
}

void TStringGrid::set_col_count(int cols) {
    setColumnCount(cols);
    refresh_header();
}

void TStringGrid::set_fixed_rows(int rows) {
    fixed_rows_ = rows;
    refresh_header();
}

void TStringGrid::refresh_header() {
    // The header counts as fixed only with at least one fixed row and at least one row. Labels are
    // rebuilt only then; otherwise the old labels stay but are hidden.
    bool fixed = fixed_rows_ >= 1 && rowCount() >= 1;
    if (fixed) {
        QStringList labels;
        for (int c = 0; c < columnCount(); ++c) labels << cell(c, 0);
        setHorizontalHeaderLabels(labels);
    }
    horizontalHeader()->setVisible(fixed);
    // While row 0 serves as the header it is hidden, so its texts do not show twice. It becomes
    // visible again when the header is switched off.
    if (rowCount() >= 1) setRowHidden(0, fixed);
}

TStatusBar::TStatusBar(QWidget* parent, int panel_width) : QStatusBar(parent), panel_(new QLabel(this)) {
    panel_->setFixedWidth(panel_width);
    QFont bold = panel_->font();
    bold.setBold(true);
    panel_->setFont(bold);
    addWidget(panel_);
    setSizeGripEnabled(false);
}

void TImage::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    QPainter painter(this);
    // The picture is scaled to fit and centred. For example, a 200 × 100 image in a 100 × 100
    // control becomes 100 × 50, drawn 25 pixels from the top.
    QSize shown = picture_.size().scaled(size(), Qt::KeepAspectRatio);
    QRect target(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
    painter.drawImage(target, picture_);
}

}  // namespace vcl
