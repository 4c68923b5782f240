// A whole desktop session in one process, started the way the program starts: the application with
// its own event loop, which ends when the last window closes, the main window over the engine in
// the folder argv[1], and the files argv[2...] dropped on it by a drag entering and a drop that the
// window system posts. With "optimize files and close when finished", the run and the close come
// after the drop's delivery has returned: inside it, the window system's drop transaction would
// meet a destroyed window, and the program would crash on exit.
//
// Exit code: the event loop's (0 after the window closed), 3 when the run started or the
// window closed before the drop's delivery had returned, 4 when the window stayed open.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <string>
#include <vector>

#include "frontend/cppMain.h"

namespace {

// Delivers the drop itself, so that it sees the window right after the delivery returns.
class drop_watch : public QObject {
public:
    explicit drop_watch(const lumra::TfrmMain& window) : window_(window) {}
    bool inside_drop = false;  // the run or the close happened during the drop's delivery

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() != QEvent::Drop || delivering_) return false;
        delivering_ = true;
        (void)target->event(event);
        delivering_ = false;
        inside_drop = window_.state.run_completed || window_.engine_running() || !window_.isVisible();
        return true;
    }

private:
    const lumra::TfrmMain& window_;
    bool delivering_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    QApplication app(argc, argv);
    QApplication::setApplicationName("lumra");
    lumra::front_end_options options;
    options.own_folder = argv[1];
    lumra::TfrmMain window(options);
    window.show();
    QApplication::processEvents();

    QList<QUrl> urls;
    for (int i = 2; i < argc; ++i) urls << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
    QMimeData data;
    data.setUrls(urls);
    QWindow* target = window.windowHandle();
    if (target == nullptr) return 2;
    drop_watch watch(window);
    target->installEventFilter(&watch);
    const QPoint where(window.width() / 2, window.height() / 3);
    QCoreApplication::postEvent(target, new QDragEnterEvent(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(target,
                                new QDropEvent(QPointF(where), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier));

    // A bound for a window that stays open; a session that works ends long before.
    constexpr int bound_milliseconds = 30000;
    QTimer::singleShot(bound_milliseconds, &app, &QCoreApplication::quit);
    const int code = QApplication::exec();
    if (watch.inside_drop) return 3;
    if (window.isVisible()) return 4;
    return code;
}
