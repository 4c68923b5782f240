#include "platform/platform.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <fcntl.h>

#include <pthread.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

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

// The folder part of a path, "." when it has none.
std::string folder_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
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

file_identity identity_from(const struct stat& st) {
    return file_identity {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                          static_cast<std::int64_t>(st.st_size), file_time {st.st_mtim.tv_sec, st.st_mtim.tv_nsec}};
}

// The exchange folder's path, without creating anything.
std::string exchange_folder_name() {
    const char* local = std::getenv("LOCALAPPDATA");
    if (local != nullptr && *local != '\0') return local;
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && *state == '/') return std::string(state) + "/dravo";
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return {};
    return std::string(home) + "/.local/state/dravo";
}

// True when the folder of `path` (as written, links not followed for the last part) is the
// exchange folder.
bool lies_in_exchange_folder(const char* path) {
    std::string exchange = exchange_folder_name();
    if (exchange.empty()) return false;
    struct stat folder {};
    struct stat ours {};
    return stat(folder_of(path).c_str(), &folder) == 0 && stat(exchange.c_str(), &ours) == 0 &&
           folder.st_dev == ours.st_dev && folder.st_ino == ours.st_ino;
}

// The guard of the calling thread (see replacement_guard).
struct guarded_file {
    bool active = false;
    std::string target;  // the path with links followed
    file_identity identity;
};
thread_local guarded_file thread_guard;

// The named temporary files in flight, for the stop thread; `stopping` once it took a signal.
// Held only around naming, renaming and removing, never around writes.
struct temporary_registry {
    std::mutex mutex;
    bool stopping = false;
    std::vector<std::string> names;

    void add(const std::string& name) { names.push_back(name); }
    void drop(const std::string& name) {
        auto it = std::find(names.begin(), names.end(), name);
        if (it != names.end()) names.erase(it);
    }
};

temporary_registry& registry() {
    // Never destroyed: the stop thread may still use it while the process exits.
    static temporary_registry* r = new temporary_registry;
    return *r;
}

constexpr int stopping_signals[] = {SIGTERM, SIGINT, SIGHUP};

// Extended attribute names of a file (empty list on a file system without them); false when
// they cannot be listed.
bool attribute_names(int fd, const char* path, std::vector<std::string>& names) {
    names.clear();
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t size = fd >= 0 ? flistxattr(fd, nullptr, 0) : listxattr(path, nullptr, 0);
        if (size < 0) return errno == ENOTSUP;
        if (size == 0) return true;
        std::vector<char> list(static_cast<std::size_t>(size));
        ssize_t got = fd >= 0 ? flistxattr(fd, list.data(), list.size()) : listxattr(path, list.data(), list.size());
        if (got < 0 && errno == ERANGE) continue;  // grew meanwhile
        if (got < 0) return false;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            std::string name(list.data() + at);
            at += name.size() + 1;
            if (!name.empty()) names.push_back(std::move(name));
        }
        return true;
    }
    return false;
}

bool copy_attribute(const char* from, int to, const std::string& name) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t size = getxattr(from, name.c_str(), nullptr, 0);
        if (size < 0) return errno == ENODATA;  // removed meanwhile
        std::vector<char> value(static_cast<std::size_t>(size));
        ssize_t got = getxattr(from, name.c_str(), value.data(), value.size());
        if (got < 0 && errno == ERANGE) continue;
        if (got < 0) return false;
        return fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) == 0;
    }
    return false;
}

// Gives the new file (open as `fd`) the old file's owner, group, permission bits and extended
// attributes, and takes away attributes it got that the old file lacks (an ACL inherited from
// the folder's default one). Owner first: changing it clears the set-ID bits.
write_status carry_identity(int fd, const char* old_path, const struct stat& old) {
    struct stat fresh {};
    if (fstat(fd, &fresh) != 0) return write_status::write_failed;
    if ((fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) && fchown(fd, old.st_uid, old.st_gid) != 0) {
        return write_status::identity_lost;
    }
    if (fchmod(fd, old.st_mode & 07777) != 0) return write_status::write_failed;
    std::vector<std::string> wanted;
    std::vector<std::string> present;
    if (!attribute_names(-1, old_path, wanted) || !attribute_names(fd, nullptr, present)) {
        return write_status::identity_lost;
    }
    for (const std::string& name : present) {
        if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) continue;
        // The security label is the system's to give, not ours to take away.
        if (name.rfind("security.", 0) == 0) continue;
        if (fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA) return write_status::identity_lost;
    }
    for (const std::string& name : wanted) {
        if (!copy_attribute(old_path, fd, name)) return write_status::identity_lost;
    }
    return write_status::ok;
}

// The identity the target must still have, if any.
std::optional<file_identity> expected_identity(const std::string& target, const file_identity* expected) {
    if (expected != nullptr) return *expected;
    if (thread_guard.active && thread_guard.target == target) return thread_guard.identity;
    return std::nullopt;
}

bool still_expected(const std::string& target, const std::optional<file_identity>& expected) {
    if (!expected) return true;
    std::optional<file_identity> now = identity_of(target.c_str());
    return now && *now == *expected;
}

void sync_folder(const std::string& folder) {
    int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir_fd >= 0) {
        (void)fsync(dir_fd);
        close(dir_fd);
    }
}

// Everything one replacement needs to know about its target.
struct replacement {
    std::string target;  // the file that really takes the bytes
    std::string folder;
    std::string temp_pattern;
    bool exists = false;
    bool carry = false;  // carry the old file's identity over
    struct stat old {};
    mode_t fresh_mode = 0644;
    std::optional<file_identity> expected;
};

// Writes the bytes and the old file's identity into `fd` and flushes them.
write_status fill_new_file(int fd, const replacement& r, const void* data, std::size_t size) {
    if (!write_all(fd, static_cast<const unsigned char*>(data), size)) return write_status::write_failed;
    if (r.carry) {
        write_status carried = carry_identity(fd, r.target.c_str(), r.old);
        if (carried != write_status::ok) return carried;
    } else if (fchmod(fd, r.fresh_mode) != 0) {
        return write_status::write_failed;
    }
    return fsync(fd) == 0 ? write_status::ok : write_status::write_failed;
}

// A fresh temporary name in the target's folder, random enough that two processes (or two
// threads) never pick the same one twice in a row.
std::string random_temp_name(const replacement& r) {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 generator(std::random_device {}() ^
                                           std::hash<std::thread::id> {}(std::this_thread::get_id()));
    std::string name = r.temp_pattern;
    for (std::size_t i = name.size() - 6; i < name.size(); ++i) name[i] = letters[generator() % (sizeof letters - 1)];
    return name;
}

// Under the registry's lock: checks the target once more, names the finished file (an unnamed
// one gets a name only here) and renames it over the target, so that a stop that comes
// meanwhile finds no name of ours it does not know. `link_error` keeps linkat's errno.
write_status name_and_rename(const replacement& r, const std::string& named, int unnamed_fd, int& link_error) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    if (registry().stopping) return write_status::write_failed;
    if (!still_expected(r.target, r.expected)) return write_status::changed;
    std::string temp = named;
    if (unnamed_fd >= 0) {
        // linkat with AT_EMPTY_PATH needs a privilege; the descriptor's /proc name does not.
        const std::string proc = "/proc/self/fd/" + std::to_string(unnamed_fd);
        constexpr int name_attempts = 16;
        link_error = EEXIST;
        for (int attempt = 0; attempt < name_attempts && link_error == EEXIST; ++attempt) {
            temp = random_temp_name(r);
            link_error = linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
        }
        if (link_error != 0) return write_status::rename_failed;
    }
    if (rename(temp.c_str(), r.target.c_str()) != 0) {
        unlink(temp.c_str());
        return write_status::rename_failed;
    }
    return write_status::ok;
}

// The unnamed road: O_TMPFILE in the target's folder. Empty when the file system has no
// unnamed files (or /proc is missing), so that the named road runs instead.
std::optional<write_status> replace_through_unnamed(const replacement& r, const void* data, std::size_t size) {
    int fd = open(r.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
        return write_status::open_failed;
    }
    write_status result = fill_new_file(fd, r, data, size);
    int link_error = 0;
    if (result == write_status::ok) result = name_and_rename(r, std::string(), fd, link_error);
    if (close(fd) != 0 && result == write_status::ok) result = write_status::write_failed;
    if (link_error == ENOENT || link_error == EOPNOTSUPP || link_error == EPERM) return std::nullopt;
    return result;
}

// The named road: a ".dravo-XXXXXX" file that the stop thread removes if a signal comes.
write_status replace_through_named(const replacement& r, const void* data, std::size_t size) {
    std::string temp = r.temp_pattern;
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        if (registry().stopping) return write_status::write_failed;
        fd = mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) return write_status::open_failed;
        registry().add(temp);
    }
    write_status result = fill_new_file(fd, r, data, size);
    if (close(fd) != 0 && result == write_status::ok) result = write_status::write_failed;
    int link_error = 0;
    if (result == write_status::ok) result = name_and_rename(r, temp, -1, link_error);
    std::lock_guard<std::mutex> lock(registry().mutex);
    if (result != write_status::ok) unlink(temp.c_str());
    registry().drop(temp);
    return result;
}

}  // namespace

std::optional<file_identity> identity_of(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return identity_from(st);
}

replacement_guard::replacement_guard(const char* path, const file_identity& identity) {
    thread_guard.active = true;
    thread_guard.target = resolve_target(path);
    thread_guard.identity = identity;
}

replacement_guard::~replacement_guard() { thread_guard.active = false; }

write_status replace_file(const char* path, const void* data, std::size_t size, const file_identity* expected) {
    replacement r;
    // A link planted in the exchange folder must not send our bytes anywhere else.
    const bool exchange = lies_in_exchange_folder(path);
    r.target = exchange ? std::string(path) : resolve_target(path);
    r.folder = folder_of(r.target);
    r.temp_pattern = (r.target.rfind('/') == std::string::npos ? std::string() : r.folder) + ".dravo-XXXXXX";
    r.expected = expected_identity(r.target, expected);

    // Only a regular file is replaced: a device, pipe or folder in its place stays what it is.
    if ((exchange ? lstat(r.target.c_str(), &r.old) : stat(r.target.c_str(), &r.old)) == 0) {
        r.exists = true;
        if (!S_ISREG(r.old.st_mode) && !(exchange && S_ISLNK(r.old.st_mode))) return write_status::open_failed;
    } else if (r.expected) {
        return write_status::changed;  // it was read, and is gone now
    }
    if (!still_expected(r.target, r.expected)) return write_status::changed;
    r.carry = r.exists && !exchange;
    // One name cannot be given new contents atomically without splitting it from the others.
    if (r.carry && r.old.st_nlink > 1) return write_status::linked;
    r.fresh_mode = static_cast<mode_t>(0644 & ~process_umask());

    std::optional<write_status> result = replace_through_unnamed(r, data, size);
    if (!result) result = replace_through_named(r, data, size);
    if (*result == write_status::ok) {
        // Make the rename itself durable.
        sync_folder(r.folder);
        // A road may replace its file more than once (a better result after a first one): the
        // file it wrote is the one the next replacement must find.
        if (thread_guard.active && thread_guard.target == r.target) {
            if (std::optional<file_identity> written = identity_of(r.target.c_str())) thread_guard.identity = *written;
        }
    }
    return *result;
}

void stop_cleanly_on_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : stopping_signals) sigaddset(&set, sig);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    try {
        std::thread([set] {
            int sig = 0;
            while (sigwait(&set, &sig) != 0) {
            }
            // The lock stays held until the process ends, so no worker names a new file.
            registry().mutex.lock();
            registry().stopping = true;
            for (const std::string& name : registry().names) unlink(name.c_str());
            // End by the signal itself, as the process would have without us.
            std::signal(sig, SIG_DFL);
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, sig);
            pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
            raise(sig);
            _exit(128 + sig);
        }).detach();
    } catch (const std::exception&) {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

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

// A control group's limit and use (cgroup v2); empty when there is no limit.
std::optional<std::uint64_t> control_group_room() {
    auto read_number = [](const char* path) -> std::optional<std::uint64_t> {
        std::FILE* f = std::fopen(path, "r");
        if (f == nullptr) return std::nullopt;
        unsigned long long v = 0;
        bool ok = std::fscanf(f, "%llu", &v) == 1;  // "max" reads as nothing
        std::fclose(f);
        return ok ? std::optional<std::uint64_t>(v) : std::nullopt;
    };
    auto limit = read_number("/sys/fs/cgroup/memory.max");
    auto used = read_number("/sys/fs/cgroup/memory.current");
    if (!limit || !used) return std::nullopt;
    return *limit > *used ? *limit - *used : 0;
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
    if (auto group = control_group_room()) room = std::min(room, *group);
    return room;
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

bool same_file_as_exchange_entry(const char* path, const char* name) {
    const std::string folder = exchange_folder_name();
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
