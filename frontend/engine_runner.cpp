/*
 * Classifies engine exit codes and runs one engine process while the window's events keep flowing.
 * run starts the child, then waits in a nested QEventLoop. A notifier on the child's exit
 * descriptor wakes that loop to poll the child, or a 50 ms timer does so where there is no
 * descriptor. end kills the child and quits the loop, and the destructor calls end.
 */
#include "frontend/engine_runner.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

namespace lumra {
namespace {

// Only where the system gives no descriptor for the end of a process is it asked this often.
constexpr int fallback_poll_milliseconds = 50;

}  // namespace

bool engine_failed(int result) { return result != 0 && result != 1; }

bool engine_refused(int result) { return result == 1; }

bool batch_result_in_doubt(int result) { return result != 0 && result != engine_not_started; }

engine_runner::~engine_runner() { end(); }

int engine_runner::run(const std::string& program, const std::vector<std::string>& args, const std::string& folder) {
    // running stays true inside the nested loop, so an event handler that calls run again gets
    // engine_not_started instead of replacing child_.
    if (running()) return engine_not_started;
    std::optional<platform::child_process> started = platform::start_child(program, args, folder);
    if (!started) return engine_not_started;
    child_ = *started;
    in_run_ = true;
    ended_by_us_ = false;

    QEventLoop loop;
    loop_ = &loop;
    platform::child_end end;
    // Once an end has been seen, this guard stops any later notifier or timer signal from polling
    // the child again.
    auto check = [this, &end, &loop] {
        if (end.ended) return;
        end = platform::poll_child(child_);
        if (end.ended) loop.quit();
    };
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> timer;
    if (child_.exit_fd >= 0) {
        notifier = std::make_unique<QSocketNotifier>(child_.exit_fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &loop, check);
    } else {
        timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, &loop, check);
        timer->start(fallback_poll_milliseconds);
    }
    check();  // it may be over already
    if (!end.ended && !ended_by_us_) loop.exec();
    // The notifier goes before its descriptor.
    notifier.reset();
    timer.reset();
    platform::close_child(child_);
    loop_ = nullptr;
    in_run_ = false;
    if (ended_by_us_) return 0;
    if (!end.ended) return 0;
    return end.exited ? end.exit_code : engine_crashed;
}

void engine_runner::end() {
    if (child_.pid <= 0) return;
    ended_by_us_ = true;
    platform::end_child(child_);
    if (loop_ != nullptr) loop_->quit();
}

}  // namespace lumra
