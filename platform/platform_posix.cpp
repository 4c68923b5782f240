#include "platform/platform.h"

#include "platform/control_group.h"
#include "platform/posix_internal.h"

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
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

// The status of the entry `name` of `folder`, links not followed, taken relative to the folder.
bool entry_status(const char* folder, const char* name, struct stat& st) {
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool known = fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    close(fd);
    return known;
}

}  // namespace

std::optional<object_id> folder_entry_object(const char* folder, const char* name) {
    struct stat st {};
    if (!entry_status(folder, name, st)) return std::nullopt;
    return object_id {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

entry_kind folder_entry_kind(const char* folder, const char* name) {
    struct stat st {};
    if (!entry_status(folder, name, st)) return entry_kind::missing;
    if (S_ISREG(st.st_mode)) return entry_kind::file;
    if (S_ISDIR(st.st_mode)) return entry_kind::folder;
    if (S_ISLNK(st.st_mode)) return entry_kind::link;
    return entry_kind::other;
}

namespace detail {

std::string exchange_folder_name() {
    const char* local = std::getenv("LOCALAPPDATA");
    if (local != nullptr && *local != '\0') return local;
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && *state == '/') return std::string(state) + "/dravo";
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return {};
    return std::string(home) + "/.local/state/dravo";
}

}  // namespace detail

namespace {

// A "Key:   N kB" line of a /proc file, in bytes; empty when missing.
std::optional<std::uint64_t> proc_kilobytes(const char* file, const char* key) {
    std::FILE* f = std::fopen(file, "r");
    if (f == nullptr) return std::nullopt;
    std::optional<std::uint64_t> value;
    char line[256];
    const std::size_t key_length = std::strlen(key);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, key, key_length) != 0 || line[key_length] != ':') continue;
        unsigned long long kb = 0;
        if (std::sscanf(line + key_length + 1, "%llu", &kb) == 1) value = static_cast<std::uint64_t>(kb) * 1024;
        break;
    }
    std::fclose(f);
    return value;
}

}  // namespace

std::uint64_t available_memory() {
    std::uint64_t room = proc_kilobytes("/proc/meminfo", "MemAvailable").value_or(0);
    rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const std::uint64_t mapped = proc_kilobytes("/proc/self/status", "VmSize").value_or(0);
        const std::uint64_t cap = static_cast<std::uint64_t>(limit.rlim_cur);
        room = std::min(room, cap > mapped ? cap - mapped : 0);
    }
    if (auto group = own_control_group_room()) room = std::min(room, *group);
    return room;
}

void give_back_large_buffers() {
    // Image-sized buffers (pixels, rows, whole files) lie above this and become mappings of
    // their own; the compressors' smaller working buffers below it stay pooled, so that
    // reusing them costs no page faults.
    constexpr int large_buffer_bytes = 4 << 20;
    // What an arena may keep free at its end before it is trimmed: the most the allocator keeps
    // by itself, so that buffers below the mapping size are reused as before.
    constexpr int kept_free_bytes = 64 << 20;
    (void)mallopt(M_MMAP_THRESHOLD, large_buffer_bytes);
    (void)mallopt(M_TRIM_THRESHOLD, kept_free_bytes);
}

unsigned hardware_threads() {
    // The processors this process may run on (taskset, a container's cpuset), not all the
    // machine has: workers beyond them only wait for each other. A set larger than a cpu_set_t
    // can hold is not read here, and the machine's count stands.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
    return std::thread::hardware_concurrency();
}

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

bool same_file_as_exchange_entry(const char* path, const char* name) {
    const std::string folder = detail::exchange_folder_name();
    if (folder.empty()) return false;
    struct stat input {};
    struct stat entry {};
    return stat(path, &input) == 0 && lstat((folder + "/" + name).c_str(), &entry) == 0 &&
           input.st_dev == entry.st_dev && input.st_ino == entry.st_ino;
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
