// Runs one engine process to its end on the window's own thread: the process is started with
// a program path and an argument vector (no shell, every argument the file system's bytes), and
// while it runs the window's event loop runs too, woken by the window's events and by the end of
// the process alike, so the window stays alive without polling and without a second thread.
// One runner runs at most one process at a time.
#pragma once

#include <string>
#include <vector>

#include "platform/child_process.h"

class QEventLoop;

namespace lumra {

// What `run` returns besides the engine's own exit codes (which are 0 to 255): the program
// could not be started, or it was ended by a signal it did not ask for (a crash). Neither is
// 22, which a preview check reads as "cannot preview".
inline constexpr int engine_not_started = -1;
inline constexpr int engine_crashed = -2;

// Whether an optimize process with this result did not do its work: it never ran, it crashed,
// or it ended with the code of a failure (2, or a code the engine gives only with "-quiet").
// 0 is success, and 1 means that some file was refused (too small, read-only, of no known kind,
// or missing): `engine_refused`.
[[nodiscard]] bool engine_failed(int result);
[[nodiscard]] bool engine_refused(int result);

// Whether a process over several files with this result leaves each file it did not change in
// doubt: the code says that some file failed or was refused, not which, so each such file has
// to be run alone to learn its own result. A process that never started did nothing to any
// file and leaves no doubt: every file of it failed.
[[nodiscard]] bool batch_result_in_doubt(int result);

class engine_runner {
public:
    engine_runner() = default;
    engine_runner(const engine_runner&) = delete;
    engine_runner& operator=(const engine_runner&) = delete;
    ~engine_runner();

    // Starts `program` with `args` in `folder` and waits for it while processing events.
    // Returns its exit code, `engine_not_started`, `engine_crashed`, or 0 when `end` stopped it.
    // A call while a process runs starts nothing and returns `engine_not_started`.
    [[nodiscard]] int run(const std::string& program, const std::vector<std::string>& args, const std::string& folder);

    // Ends the running process at once (its `run` then returns 0); nothing when none runs.
    void end();

    // True from the start of `run` until it returns, also in the last pass of the wait, after
    // the process has ended: an event handled then is still inside the run.
    [[nodiscard]] bool running() const { return in_run_; }

private:
    platform::child_process child_;
    bool in_run_ = false;
    QEventLoop* loop_ = nullptr;
    bool ended_by_us_ = false;
};

}  // namespace lumra
