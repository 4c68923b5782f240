#include "platform/platform.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace platform {
namespace {

// I/O priority classes of the Linux kernel's ioprio_set; glibc has no wrapper for it.
constexpr int ioprio_who_process = 1;
constexpr int ioprio_class_idle = 3;
constexpr int ioprio_class_shift = 13;
// The niceness that stands for "below normal" when the idle class is refused.
constexpr int below_normal_nice = 10;

bool make_private_folder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void set_background_priority() {
    sched_param param {};
    bool cpu_idle = sched_setscheduler(0, SCHED_IDLE, &param) == 0;
    bool io_idle = syscall(SYS_ioprio_set, ioprio_who_process, 0,
                           ioprio_class_idle << ioprio_class_shift) == 0;
    if (!cpu_idle || !io_idle) {
        // Not allowed to go idle: at least step aside for interactive work.
        (void)setpriority(PRIO_PROCESS, 0, below_normal_nice);
    }
}

void set_console_title(const char* title) {
    if (!isatty(STDOUT_FILENO)) return;
    // The xterm sequence "OSC 0 ; title BEL" sets the window and icon title.
    std::string sequence = "\033]0;";
    sequence += title;
    sequence += '\a';
    ssize_t written = write(STDOUT_FILENO, sequence.data(), sequence.size());
    (void)written;
}

bool file_writable(const char* path) { return access(path, W_OK) == 0; }

std::optional<file_time> file_mtime(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0) return std::nullopt;
    return file_time {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

bool restore_mtime(const char* path, file_time mtime) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = static_cast<time_t>(mtime.seconds);
    times[1].tv_nsec = static_cast<long>(mtime.nanoseconds);
    return utimensat(AT_FDCWD, path, times, 0) == 0;
}

unsigned hardware_threads() { return std::thread::hardware_concurrency(); }

std::string exchange_folder() {
    const char* local = std::getenv("LOCALAPPDATA");
    if (local != nullptr && *local != '\0') return local;

    // Our own per-user folder under the XDG state home, ~/.local/state by default.
    std::string base;
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && *state == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') return {};
        base = std::string(home) + "/.local";
        if (!make_private_folder(base)) return {};
        base += "/state";
    }
    if (!make_private_folder(base)) return {};
    std::string folder = base + "/dravo";
    if (!make_private_folder(folder)) return {};
    return folder;
}

std::string exchange_path(const char* name) {
    std::string folder = exchange_folder();
    if (folder.empty()) return {};
    if (folder.back() != '/') folder += '/';
    return folder + name;
}

}  // namespace platform
