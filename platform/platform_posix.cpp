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

std::int64_t file_size(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0) return -1;
    // A folder has no size of its own here, as on the file systems the dispatcher was made for.
    if (S_ISDIR(st.st_mode)) return 0;
    return static_cast<std::int64_t>(st.st_size);
}

bool file_exists(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0;
}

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

namespace {

// Follows symbolic links to the file that really holds the bytes, so that the rename replaces
// that file and the link stays a link. A dangling link names the file to be created.
std::string resolve_target(const char* path) {
    std::string target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        ssize_t n = readlink(target.c_str(), link.data(), link.size());
        if (n < 0) return target;
        link.resize(static_cast<std::size_t>(n));
        if (!link.empty() && link[0] == '/') {
            target = link;
        } else {
            std::size_t slash = target.rfind('/');
            target = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + link;
        }
    }
    return target;
}

// The process's file-creation mask, read without umask(), whose set-and-restore would race
// with files that other threads create meanwhile.
mode_t process_umask() {
    constexpr mode_t usual_umask = 022;
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return usual_umask;
    mode_t mask = usual_umask;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = static_cast<mode_t>(value);
            break;
        }
    }
    std::fclose(f);
    return mask;
}

bool write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

write_status replace_file(const char* path, const void* data, std::size_t size) {
    std::string target = resolve_target(path);
    std::size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    std::string temp = (slash == std::string::npos ? std::string() : folder) + ".dravo-XXXXXX";

    // Only a regular file is replaced: a device, pipe or folder in its place stays what it is.
    mode_t mode = 0644;
    struct stat old {};
    if (stat(target.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode)) return write_status::open_failed;
        mode = old.st_mode & 07777;
    } else {
        mode &= ~process_umask();
    }

    int fd = mkstemp(temp.data());
    if (fd < 0) return write_status::open_failed;

    bool written = write_all(fd, static_cast<const unsigned char*>(data), size) && fchmod(fd, mode) == 0 &&
                   fsync(fd) == 0;
    written = (close(fd) == 0) && written;
    if (!written) {
        unlink(temp.c_str());
        return write_status::write_failed;
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
        unlink(temp.c_str());
        return write_status::rename_failed;
    }
    // Make the rename itself durable.
    int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir_fd >= 0) {
        (void)fsync(dir_fd);
        close(dir_fd);
    }
    return write_status::ok;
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

std::string create_exchange_temp_file(const char* prefix) {
    std::string path = exchange_path(prefix);
    if (path.empty()) return {};
    path += "XXXXXX";
    // mkstemp opens with O_CREAT | O_EXCL and mode 0600.
    int fd = mkstemp(path.data());
    if (fd < 0) return {};
    close(fd);
    return path;
}

}  // namespace platform
