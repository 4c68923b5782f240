// The desktop program lumra: one main window over the engine `core`, which it finds beside
// itself (or, in the build tree, in the engine's own build folder).
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QMessageBox>
#include <QUrl>

#include <exception>

#include "frontend/cppMain.h"
#include "frontend/status_texts.h"

namespace {

// Opens a document or a web page with the desktop's program for it; a failure is not reported.
void shell_open(const std::string& target) {
    QString text = QString::fromStdString(target);
    QUrl url = text.startsWith('/') ? QUrl::fromLocalFile(text) : QUrl(text);
    (void)QDesktopServices::openUrl(url);
}

int front_end_main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("lumra");
    try {
        lumra::front_end_options options;
        for (int i = 1; i < argc; ++i) options.arguments.emplace_back(argv[i]);
        options.own_folder = QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString() + "/";
        options.shell_open = shell_open;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        lumra::TfrmMain main_window(options);
        QApplication::restoreOverrideCursor();
        main_window.show();
        (void)QApplication::exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, lumra::application_title, QString::fromLocal8Bit(e.what()));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return front_end_main(argc, argv); }
