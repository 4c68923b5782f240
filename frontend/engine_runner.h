// Runs one engine process to its end on the window's own thread: the process is started with
// a program path and an argument vector (no shell), and while it runs the pending window events
// are processed between waits of one millisecond, so the window stays alive. No second thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lumra {

// What `run_and_wait` returns when the program cannot be started (never 22, which a preview
// check reads as "cannot preview").
inline constexpr int engine_not_started = -1;

// Starts `program` with `args` in `folder` and waits for it. Before the start and between
// waits `keep_running` is asked whether the window still wants the result; when it answers
// false the process is ended and 0 returned. The exit code of a process that crashed is 0 too.
[[nodiscard]] int run_and_wait(const std::string& program, const std::vector<std::string>& args,
                               const std::string& folder, const std::function<bool()>& keep_running);

}  // namespace lumra
