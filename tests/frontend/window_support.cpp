/*
 * Test helpers that give every frontend test one offscreen QApplication whose LOCALAPPDATA is a
 * temporary exchange folder, plus a shell script that stands in for the engine, and simulated
 * input. ensure_application has to run before any widget exists; exchange_folder and make_window
 * call it first. fake_engine writes the script "core" into its folder. The script logs each
 * argument list and its pid, then acts on its options: preview modes write pictures into the
 * exchange folder, and optimize halves the size of writable files. Tests drive the window with
 * drag_and_drop, press_key, click, tick and click_row, then wait with wait_until or schedule a
 * later step with when.
 */
#include "tests/frontend/window_support.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/file_bytes.h"

namespace frontend_test {

void ensure_application() {
    // Removed with everything in it when the process ends.
    static test_support::temp_folder exchange;
    // Later calls stop here because qApp is set. The environment below is set first so the
    // offscreen platform and the exchange folder apply to the one application.
    if (qApp != nullptr) return;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("LOCALAPPDATA", exchange.path().c_str(), 1);
    // QApplication keeps references to argc and argv, so they are static and outlive it.
    static int argc = 1;
    static char name[] = "frontend_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
}

const std::string& exchange_folder() {
    ensure_application();
    // This is read once, after ensure_application has set it, and cached for the process.
    static const std::string folder = getenv("LOCALAPPDATA");
    return folder;
}

void clear_exchange_folder() {
    std::error_code ec;
    // The error_code overloads mean a missing folder or a failed removal is ignored instead of
    // thrown.
    for (const auto& entry : std::filesystem::directory_iterator(exchange_folder(), ec)) {
        std::filesystem::remove_all(entry.path(), ec);
    }
}

// Example with default options: arguments "-q=84 a.png" are logged as one line, a writable
// 1000-byte a.png is truncated to 500 bytes, and the exit is 0. A name containing "broken" sets 2.
// A missing or read-only file sets 1 only while the code is still 0.
fake_engine::fake_engine(const fake_engine_options& o) {
    std::string log = dir_ / "log";
    std::string script = "#!/bin/sh\n";
    script += "printf '%s\\n' \"$*\" >> '" + log + "'\n";
    script += "echo $$ > '" + (dir_ / "pid") + "'\n";
    if (o.keeps_listed_inodes) {
        // Each existing file argument is renamed to ".listed" and copied back, so the path gets a
        // new inode while the listed file keeps the old one.
        script += "for a in \"$@\"; do case \"$a\" in -*) ;; *) if [ -f \"$a\" ]; then\n";
        script += "  mv \"$a\" \"$a.listed\" && cp -p \"$a.listed\" \"$a\"; fi;; esac; done\n";
    }
    // exec replaces the shell, so only the logging and pid lines above run before the real engine.
    if (!o.real_engine.empty()) script += "exec '" + o.real_engine + "' \"$@\"\n";
    script += "mode=optimize\nfor a in \"$@\"; do case \"$a\" in\n";
    std::string check_wait;
    if (!o.check_waits_for.empty()) {
        // This polls every 10 ms, up to 2000 times (about 20 s), for the path to appear.
        check_wait = "i=0; while [ ! -e '" + o.check_waits_for + "' ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done; ";
    }
    // -preview-check exits from inside the first loop, so no later mode or file handling runs.
    script += std::string("  -preview-check) ") + (o.check_delay != nullptr ? std::string("sleep ") + o.check_delay + "; " : "") +
              check_wait + "exit " + std::to_string(o.check_code) + ";;\n";
    script += "  -preview-original) mode=original;;\n  -preview) mode=lossy;;\nesac; done\n";
    // The last non-switch argument wins.
    script += "file=; for a in \"$@\"; do case \"$a\" in -*) ;; *) file=\"$a\";; esac; done\n";
    script += "if [ $mode = original ]; then\n";
    if (!o.view_picture.empty()) script += "  cp '" + o.view_picture + "' \"$LOCALAPPDATA/temp-view.png\"\n";
    script += "  exit 0\nfi\nif [ $mode = lossy ]; then\n";
    if (!o.lossy_picture.empty()) script += "  cp '" + o.lossy_picture + "' \"$LOCALAPPDATA/temp-view.png\"\n";
    // The result's name follows the input's extension; its content is result_size zero bytes.
    script += "  case \"$file\" in *.png) out=temp-result-png.png;; *) out=temp-result-jpg.jpg;; esac\n";
    script += "  head -c " + std::to_string(o.result_size) + " /dev/zero > \"$LOCALAPPDATA/$out\"\n  exit 0\nfi\n";
    if (o.sleep) script += "sleep 60\n";
    if (o.optimize_delay != nullptr) script += std::string("sleep ") + o.optimize_delay + "\n";
    // The script signals itself, so the window sees a crash rather than an exit code.
    if (o.optimize_crashes) script += "kill -SEGV $$\n";
    // A failing process leaves its files alone.
    if (o.optimize_exit_code != 0) script += "exit " + std::to_string(o.optimize_exit_code) + "\n";
    script += "code=0; files=0\nfor a in \"$@\"; do case \"$a\" in -*) ;; *)\n";
    script += "  files=$((files + 1))\n";
    // The mode bits, not access(): the tests may run as root, who can write any file.
    script += "  if [ ! -f \"$a\" ] || [ \"$(stat -c %A \"$a\" | cut -c3)\" != w ]; then [ $code = 0 ] && code=1\n";
    script += "  else case \"${a##*/}\" in *broken*) code=2;; *unshrinkable*) ;;\n";
    script += "    *) size=$(stat -c %s \"$a\") && truncate -s $((size / 2)) \"$a\";; esac; fi;;\nesac; done\n";
    // This only applies with more than one file, and after the files have already been shrunk.
    if (o.batch_crashes) script += "[ $files -gt 1 ] && kill -SEGV $$\n";
    if (o.batch_exit_code != 0) script += "[ $files -gt 1 ] && exit " + std::to_string(o.batch_exit_code) + "\n";
    script += "exit $code\n";
    test_support::write_file(dir_ / "core", script);
    // 0644 leaves the script unrunnable when a test asks for a non-executable engine.
    chmod((dir_ / "core").c_str(), o.executable ? 0755 : 0644);
}

std::vector<std::string> fake_engine::log() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_ / "log");
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

int fake_engine::last_pid() const {
    std::ifstream in(dir_ / "pid");
    int pid = 0;
    in >> pid;
    return pid;
}

std::unique_ptr<lumra::TfrmMain> make_window(const std::string& engine_folder, std::vector<std::string>* opened,
                                             std::vector<std::string> arguments) {
    ensure_application();
    lumra::front_end_options options;
    options.arguments = std::move(arguments);
    options.own_folder = engine_folder;
    // Targets are recorded only when the test passes a list.
    options.shell_open = [opened](const std::string& target) {
        if (opened != nullptr) opened->push_back(target);
    };
    auto window = std::make_unique<lumra::TfrmMain>(options);
    // The main timer is stopped so only the test's own steps move the window along.
    window->tmrMain->stop();
    window->show();
    // Showing the window and processing events gives it a windowHandle, which the event helpers
    // send to.
    QApplication::processEvents();
    return window;
}

void write_png(const std::string& path, int width, int height) {
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(QColor(10, 200, 30, 255));
    image.save(QString::fromStdString(path), "PNG");
}

bool drag_and_drop(QWidget& window, const std::vector<std::string>& paths) {
    QList<QUrl> urls;
    for (const std::string& p : paths) {
        // Percent-encoded from the bytes, as a file manager sends a name that is not UTF-8.
        urls << QUrl::fromEncoded("file://" + QByteArray::fromStdString(p).toPercentEncoding("/"));
    }
    QMimeData data;
    data.setUrls(urls);
    QWindow* target = window.windowHandle();
    if (target == nullptr) return false;
    const QPoint where(window.width() / 2, window.height() / 3);
    QDragEnterEvent enter(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // A refused enter is followed by a leave, as an abandoned drag would be, and no drop is sent.
    if (!enter.isAccepted()) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(target, &leave);
        return false;
    }
    QDropEvent drop(QPointF(where), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

void press_key(QWidget& window, int qt_key) {
    QWindow* target = window.windowHandle();
    QKeyEvent press(QEvent::KeyPress, qt_key, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, qt_key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

void click(QWidget& widget) { QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, widget.rect().center()); }

void tick(QWidget& box) {
    // The indicator sits at the left edge of a check box, whatever the width of its text.
    constexpr int indicator_middle = 6;
    // The click lands 6 pixels from the left at half height, so a long label cannot move it off
    // the indicator.
    QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, QPoint(indicator_middle, box.height() / 2));
}

void click_row(lumra::TfrmMain& window, int row) {
    vcl::TStringGrid& grid = *window.int_grid_files;
    // The click goes to the viewport at the centre of the row's first cell.
    QRect cell = grid.visualRect(grid.model()->index(row, 0));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
}

bool wait_until(const std::function<bool()>& done) {
    // A bound for a stuck window only; every wait here ends as soon as its condition holds.
    constexpr int bound_milliseconds = 20000;
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > bound_milliseconds) return false;
        // Events are processed in slices of up to 10 ms between checks of the condition.
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void when(std::function<bool()> ready, std::function<void()> step) {
    // The timer lives on the heap and deletes itself after step has run once. It fires whenever
    // events are processed, including inside a nested event loop.
    auto* timer = new QTimer();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, ready = std::move(ready), step = std::move(step)] {
        if (!ready()) return;
        timer->stop();
        timer->deleteLater();
        step();
    });
    timer->start();
}

}  // namespace frontend_test
