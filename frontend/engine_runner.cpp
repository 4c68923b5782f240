#include "frontend/engine_runner.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStringList>

namespace lumra {
namespace {

// The wait between two rounds of window events.
constexpr int poll_milliseconds = 1;
// How long an ended process may take to go away after it was told to stop.
constexpr int kill_wait_milliseconds = 5000;

}  // namespace

int run_and_wait(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                 const std::function<bool()>& keep_running) {
    if (!keep_running()) return 0;
    QProcess process;
    QStringList arguments;
    for (const std::string& a : args) arguments << QFile::decodeName(QByteArray::fromStdString(a));
    process.setProgram(QFile::decodeName(QByteArray::fromStdString(program)));
    process.setArguments(arguments);
    process.setWorkingDirectory(QFile::decodeName(QByteArray::fromStdString(folder)));
    // The engine prints nothing; whatever a child might print goes nowhere instead of filling
    // a pipe nobody reads.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted()) return engine_not_started;
    for (;;) {
        QCoreApplication::processEvents();
        if (process.waitForFinished(poll_milliseconds) || process.state() == QProcess::NotRunning) break;
        if (!keep_running()) {
            process.kill();
            process.waitForFinished(kill_wait_milliseconds);
            return 0;
        }
    }
    if (process.exitStatus() != QProcess::NormalExit) return 0;
    return process.exitCode();
}

}  // namespace lumra
