// Child processes of the desktop program: started from a program path and an argument vector
// (no shell, the arguments passed as the file system's bytes), in a folder of the caller's
// choice, with standard input and output on the null device, in a process group of their own.
// The caller waits on `exit_fd`, which becomes readable when the child ends, together with its
// window events; no thread and no timer is needed. Nothing here prints or throws.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct child_process {
    int pid = -1;
    // Readable once the child has ended; -1 on a system that offers no such descriptor, where
    // the caller asks `poll_child` from time to time instead.
    int exit_fd = -1;
};

// How a child ended, once it has.
struct child_end {
    bool ended = false;     // false: still running
    bool exited = false;    // it called exit (else a signal ended it)
    int exit_code = 0;      // the exit code when `exited`
};

// Starts `program` with `args` (not including the program itself) in `folder`. Empty when the
// program cannot be started (missing, not executable, no resources).
[[nodiscard]] std::optional<child_process> start_child(const std::string& program,
                                                       const std::vector<std::string>& args,
                                                       const std::string& folder);

// Whether the child has ended, without waiting; an ended child is reaped (`pid` becomes -1),
// so this answers "ended" only once with the details.
[[nodiscard]] child_end poll_child(child_process& child);

// Ends the child and everything in its process group at once, and reaps it.
void end_child(child_process& child);

// Closes `exit_fd` once nobody waits on it any more.
void close_child(child_process& child);

}  // namespace platform
