/*
 * Starts children with posix_spawn: stdin, stdout and stderr go to /dev/null, the working folder
 * changes only when one is given, and each child leads a new process group whose id is its own
 * pid. A pidfd, where the kernel offers one, lets the caller wait without polling. `poll_child`
 * and `end_child` both reap the child and set `pid` to -1, so a later call reports only a bare
 * end; `close_child` is the separate step that frees `exit_fd`.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

// Passed to posix_spawn, so the child inherits the parent's current environment.
extern char** environ;

namespace platform {
namespace {

// A descriptor that becomes readable when the process ends (Linux 5.3 and later); -1 elsewhere.
int process_fd(int pid) {
#ifdef SYS_pidfd_open
    // Marked close-on-exec so that children started later do not hold this descriptor.
    long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        (void)fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    (void)pid;
    return -1;
}

// A child ended by a signal reports `exited` false and exit code 0.
child_end reaped(int status) {
    child_end end;
    end.ended = true;
    end.exited = WIFEXITED(status);
    end.exit_code = end.exited ? WEXITSTATUS(status) : 0;
    return end;
}

}  // namespace

std::optional<child_process> start_child(const std::string& program, const std::vector<std::string>& args,
                                         const std::string& folder) {
    // posix_spawn takes non-const char*, so the strings are copied and argv points into the
    // copies; for program "/bin/x" and args {"a"}, argv is {"/bin/x", "a", nullptr}.
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(owned.size() + 1);
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return std::nullopt;
    }
    // Any failed setup step skips the spawn and reports EINVAL; setpgroup 0 makes the group id the
    // child's pid.
    bool ready = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                 posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
                 posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
                 (folder.empty() || posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) == 0) &&
                 // A group of its own, so that ending it also ends whatever it started.
                 posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
                 posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP) == 0;
    pid_t pid = -1;
    // glibc reports a program that cannot be executed here, not as an exit code of the child.
    int error = ready ? posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ) : EINVAL;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return std::nullopt;
    child_process child;
    child.pid = pid;
    child.exit_fd = process_fd(pid);
    return child;
}

child_end poll_child(child_process& child) {
    // Already reaped or never started: ended, with no details.
    if (child.pid <= 0) return child_end {true, false, 0};
    int status = 0;
    pid_t r = 0;
    do {
        r = waitpid(child.pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    // 0 from WNOHANG means the child is still running.
    if (r == 0) return {};
    child.pid = -1;
    if (r < 0) return child_end {true, false, 0};  // not ours any more: nothing to report
    return reaped(status);
}

void end_child(child_process& child) {
    if (child.pid > 0) {
        (void)kill(-child.pid, SIGKILL);
        (void)kill(child.pid, SIGKILL);
        int status = 0;
        while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    child.pid = -1;
}

void close_child(child_process& child) {
    if (child.exit_fd >= 0) close(child.exit_fd);
    child.exit_fd = -1;
}

}  // namespace platform
