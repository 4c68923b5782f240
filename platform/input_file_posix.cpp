// The input a worker optimises, read and replaced through descriptors: the open input and the
// replacement guard of each thread, whole-file reads, the atomic replacement with its temporary
// files, and the stop thread that removes the named ones when a stopping signal comes.
#include "platform/platform.h"

#include "platform/posix_internal.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Links followed in one path before it is taken as a loop, as the kernel does.
constexpr int max_link_hops = 40;

file_identity identity_from(const struct stat& st) {
    return file_identity {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                          static_cast<std::int64_t>(st.st_size), file_time {st.st_mtim.tv_sec, st.st_mtim.tv_nsec},
                          file_time {st.st_ctim.tv_sec, st.st_ctim.tv_nsec}};
}

bool same_object(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void close_if_open(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// An entry of a folder: the folder (device, inode) and the name in it.
struct folder_entry {
    std::uint64_t folder_device = 0;
    std::uint64_t folder_inode = 0;
    std::string name;
    friend bool operator==(const folder_entry&, const folder_entry&) = default;
};

// The entries that threads have open as their input now. Every read and the replacement of an
// input go to its entry, so two threads that held one entry at once would read one file and
// write it twice, the later write over the earlier one. The input keeps its folder open while
// its entry is listed, so that the folder's number cannot pass to another folder meanwhile.
struct entries_in_hand {
    std::mutex mutex;
    std::vector<folder_entry> entries;
};

entries_in_hand& in_hand() {
    // Never destroyed: a worker may still give its entry back while the process exits.
    static entries_in_hand* h = new entries_in_hand;
    return *h;
}

// Lists `entry` as the calling thread's; false when another thread has it.
bool take_entry(const folder_entry& entry) {
    std::lock_guard<std::mutex> lock(in_hand().mutex);
    std::vector<folder_entry>& entries = in_hand().entries;
    if (std::find(entries.begin(), entries.end(), entry) != entries.end()) return false;
    entries.push_back(entry);
    return true;
}

void give_back_entry(const folder_entry& entry) {
    std::lock_guard<std::mutex> lock(in_hand().mutex);
    std::vector<folder_entry>& entries = in_hand().entries;
    const auto it = std::find(entries.begin(), entries.end(), entry);
    if (it != entries.end()) entries.erase(it);
}

// The file the calling thread works on: set by an `open_input` (descriptors and all) or a
// `replacement_guard` (a name and an identity only), whichever came last.
struct thread_input {
    const void* owner = nullptr;
    std::string path;         // the path as the roads name it
    file_identity identity;   // what the name must still hold at a replacement
    int fd = -1;              // open input: the file read, after a replacement the file written
    int folder_fd = -1;       // open input: the folder that holds it
    std::string name;         // open input: its entry in that folder
    bool in_exchange = false; // open input: that folder is the exchange folder
    std::string target;       // guard: the path with links followed
    std::optional<folder_entry> taken;  // open input: its entry, listed as in hand

    void clear() {
        // Given back before the folder is closed: while listed, its number stays its own.
        if (taken) give_back_entry(*taken);
        close_if_open(fd);
        close_if_open(folder_fd);
        *this = thread_input {};
    }
};
thread_local thread_input current;

bool names_open_input(const char* path) { return current.fd >= 0 && current.path == path; }

// Follows symbolic links to the file that really holds the bytes, so that the rename replaces
// that file and the link stays a link. A dangling link names the file to be created.
std::string resolve_target(const char* path) {
    std::string target = path;
    for (int hops = 0; hops < max_link_hops; ++hops) {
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

// A path cut into its folder ("." when it has none, "/" for the root) and its last name.
struct split_path {
    std::string folder;
    std::string name;
};
split_path split(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

bool is_exchange_folder(const struct stat& folder) {
    const std::string exchange = detail::exchange_folder_name();
    struct stat ours {};
    return !exchange.empty() && stat(exchange.c_str(), &ours) == 0 && same_object(folder, ours);
}

// ---- opening an input ----

struct opened {
    input_status status = input_status::missing;
    int fd = -1;
    int folder_fd = -1;
    std::string name;
    struct stat st {};
};

input_status status_of_error(int error) {
    switch (error) {
        case ENOENT:
        case ENAMETOOLONG: return input_status::missing;
        case ELOOP: return input_status::link;
        case ENOTDIR: return input_status::not_regular;
        default: return input_status::unreadable;
    }
}

// Opens the entry `name` of the folder `folder_fd` when it is a regular file, never through a
// link. Its type is looked at first, so that a pipe or device is never opened at all.
void open_entry(opened& o, const std::string& name) {
    struct stat before {};
    if (fstatat(o.folder_fd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        o.status = status_of_error(errno);
        return;
    }
    if (S_ISLNK(before.st_mode)) {
        o.status = input_status::link;
        return;
    }
    if (!S_ISREG(before.st_mode)) {
        o.status = input_status::not_regular;
        return;
    }
    o.fd = openat(o.folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (o.fd < 0) {
        o.status = status_of_error(errno);
        return;
    }
    if (fstat(o.fd, &o.st) != 0) {
        o.status = input_status::unreadable;
        return;
    }
    o.status = S_ISREG(o.st.st_mode) && same_object(o.st, before) ? input_status::ok : input_status::changed;
    o.name = name;
}

// The folder `folder`, opened as its path leads to it (links followed), and only when it is
// still the folder `device` and `inode` name; -1 with the status set otherwise.
int open_same_folder(const std::string& folder, std::uint64_t device, std::uint64_t inode, input_status& status) {
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        status = status_of_error(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != device ||
        static_cast<std::uint64_t>(st.st_ino) != inode) {
        close(fd);
        status = input_status::changed;
        return -1;
    }
    return fd;
}

// The folder an input's origin names, opened as the user's path leads to it, and only when it
// is still the folder it was when the path was named or walked.
int open_origin_folder(const char* path, const input_origin& origin, input_status& status) {
    if (!origin.folder_known) {
        status = input_status::missing;
        return -1;
    }
    const std::string folder(std::string_view(path).substr(0, origin.folder_length));
    return open_same_folder(folder, origin.folder_device, origin.folder_inode, status);
}

// ---- following the links of a named path ----

// Adds the names of `path` to `pending`, where the last one is taken first; empty names and
// "." lead nowhere and are left out.
void push_names(std::vector<std::string>& pending, std::string_view path) {
    const std::size_t first = pending.size();
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty() && part != ".") pending.emplace_back(part);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
}

// The text of the link open as `link_fd` (a descriptor of the link itself); false on failure.
bool link_text(int link_fd, std::string& text) {
    text.assign(256, '\0');
    for (;;) {
        const ssize_t n = readlinkat(link_fd, "", text.data(), text.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return true;
        }
        text.resize(text.size() * 2);  // may have been cut short
    }
}

// Follows `path` from the folder `start` (AT_FDCWD: the working folder) one name at a time, as
// the kernel does, but opens each name as itself (O_PATH, never following it) and reads a link
// through that descriptor: who owns a link and where it leads are one look, which a link
// swapped meanwhile cannot split. Adds the owner of every link followed to `owners`. Returns a
// descriptor (O_PATH) of what the path leads to, or -1 with errno set.
int follow_path(int start, std::string_view path, std::vector<uid_t>& owners) {
    const char* from = !path.empty() && path[0] == '/' ? "/" : ".";
    int at = openat(start, from, O_PATH | O_DIRECTORY | O_CLOEXEC);
    const auto fail = [&at](int error) {
        close_if_open(at);
        errno = error;
        return -1;
    };
    std::vector<std::string> pending;
    push_names(pending, path);
    int hops = 0;
    while (at >= 0 && !pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        int next = openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return fail(errno);
        struct stat st {};
        int error = fstat(next, &st) == 0 ? 0 : errno;
        std::string text;
        const bool link = error == 0 && S_ISLNK(st.st_mode);
        if (link && ++hops > max_link_hops) {
            error = ELOOP;
        } else if (link && !link_text(next, text)) {
            error = errno;
        } else if (link && text.empty()) {
            error = ENOENT;
        } else if (error == 0 && !link && !pending.empty() && !S_ISDIR(st.st_mode)) {
            error = ENOTDIR;
        }
        if (error != 0 || link) close_if_open(next);
        if (error != 0) return fail(error);
        if (link) {
            owners.push_back(st.st_uid);
            // An absolute text starts again from the root.
            if (text[0] == '/') {
                close(at);
                at = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            }
            push_names(pending, text);
            continue;
        }
        close(at);
        at = next;
    }
    return at;
}

// Whether the links a path followed may be followed to what it reached, owned by
// `reached_owner`: a link of root or of the runner always, any other link only when its owner
// owns what the path leads to. Sets `*required`, when given, to that owner when the path
// followed such links.
input_status judge_links(const std::vector<uid_t>& owners, uid_t reached_owner,
                         std::optional<std::uint32_t>* required = nullptr) {
    const uid_t runner = geteuid();
    for (const uid_t owner : owners) {
        if (owner == 0 || owner == runner) continue;
        if (owner != reached_owner) return input_status::foreign_link;
        if (required != nullptr) *required = static_cast<std::uint32_t>(owner);
    }
    return input_status::ok;
}

// A path named whole that was a link when it was named: the user's choice, resolved then. The
// file it led to is opened in the folder it was in, by its name there and never through a
// link, and must be what the link in the named folder leads to now: a link pointed elsewhere
// since (at a file only root may write, say) fails as changed, and nothing is touched. The
// links followed to it now must be ones the user may follow to that file, whoever pointed them
// since they were named.
void open_named_link(opened& o, const char* path, const input_origin& origin) {
    const link_target& target = origin.target;
    if (target.status != input_status::ok) {
        o.status = target.status;
        return;
    }
    const int named_folder = open_origin_folder(path, origin, o.status);
    if (named_folder < 0) return;
    o.folder_fd = open_same_folder(target.folder, target.folder_device, target.folder_inode, o.status);
    if (o.folder_fd < 0) {
        close(named_folder);
        return;
    }
    open_entry(o, target.name);
    // The name was the end of the resolved path when named, no link: one found there now was
    // put in its place since.
    if (o.status == input_status::link) o.status = input_status::changed;
    const std::string link_name(std::string_view(path).substr(origin.folder_length));
    std::vector<uid_t> owners;
    const int through_link = o.status == input_status::ok ? follow_path(named_folder, link_name, owners) : -1;
    struct stat reached {};
    if (o.status == input_status::ok &&
        (through_link < 0 || fstat(through_link, &reached) != 0 || !same_object(reached, o.st))) {
        o.status = input_status::changed;
    }
    if (o.status == input_status::ok) o.status = judge_links(owners, o.st.st_uid);
    if (through_link >= 0) close(through_link);
    close(named_folder);
}

// Any other path: the folder of its origin, then each folder of the rest and the file, each
// opened relative to the one before it and never through a link, so that a name swapped for a
// link after it was named or walked cannot lead outside. A file named whole that is a link by
// now was put there by someone else: the path has changed.
void open_below_folder(opened& o, const char* path, const input_origin& origin) {
    o.folder_fd = open_origin_folder(path, origin, o.status);
    if (o.folder_fd < 0) return;
    const std::string_view whole(path);
    std::vector<std::string> names;
    std::string_view rest = whole.substr(std::min(origin.folder_length, whole.size()));
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (!part.empty()) names.emplace_back(part);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    // A walk yields neither; ".." would climb out of the named folder.
    if (names.empty() || std::find(names.begin(), names.end(), "..") != names.end()) {
        o.status = input_status::not_regular;
        return;
    }
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        const int next = openat(o.folder_fd, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int error = errno;
            struct stat st {};
            const bool link = fstatat(o.folder_fd, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            o.status = link ? input_status::link : status_of_error(error);
            return;
        }
        close(o.folder_fd);
        o.folder_fd = next;
    }
    open_entry(o, names.back());
    if (origin.named && o.status == input_status::link) o.status = input_status::changed;
}

// The kind of what `st` describes.
entry_kind kind_of(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return entry_kind::file;
    if (S_ISDIR(st.st_mode)) return entry_kind::folder;
    if (S_ISLNK(st.st_mode)) return entry_kind::link;
    return entry_kind::other;
}

// ---- reading ----

// Reads the whole regular file open as `fd` from its first byte, whoever else has it open.
read_status read_descriptor(int fd, std::vector<unsigned char>& bytes, std::uint64_t max_size) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return read_status::open_failed;
    if (!S_ISREG(st.st_mode)) return read_status::not_regular;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max_size || size > bytes.max_size() || size > static_cast<std::uint64_t>(PTRDIFF_MAX)) {
        return read_status::too_large;
    }
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return read_status::out_of_memory;
    } catch (const std::length_error&) {
        return read_status::too_large;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return read_status::read_failed;  // an error, or the file shrank
        done += static_cast<std::size_t>(n);
    }
    // A file that grew since its size was taken would be cut short: refuse it as well.
    unsigned char more = 0;
    ssize_t n = 0;
    do {
        n = pread(fd, &more, 1, static_cast<off_t>(done));
    } while (n < 0 && errno == EINTR);
    return n == 0 ? read_status::ok : read_status::read_failed;
}

// Opens a path that is not the thread's input for reading: its type is looked at first, so that
// a pipe or device is never opened; -1 with `status` set when it cannot be read.
int open_for_reading(const char* path, read_status& status) {
    struct stat st {};
    if (stat(path, &st) != 0) {
        status = read_status::open_failed;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        status = read_status::not_regular;
        return -1;
    }
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) status = read_status::open_failed;
    return fd;
}

// ---- replacing ----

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

// A named temporary file in flight: its folder's descriptor (open while it is listed) and name.
struct temporary_name {
    int folder_fd;
    std::string name;
    friend bool operator==(const temporary_name&, const temporary_name&) = default;
};

// The named temporary files in flight, for the stop thread; `stopping` once it took a signal.
// Held only around naming, renaming and removing, never around writes.
struct temporary_registry {
    std::mutex mutex;
    bool stopping = false;
    std::vector<temporary_name> names;

    void add(const temporary_name& name) { names.push_back(name); }
    void drop(const temporary_name& name) {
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

// Where the old file's extended attributes are read: its open descriptor, or else its path
// (links not followed).
struct attribute_source {
    int fd = -1;
    std::string path;

    ssize_t list(char* into, std::size_t size) const {
        return fd >= 0 ? flistxattr(fd, into, size) : llistxattr(path.c_str(), into, size);
    }
    ssize_t get(const char* name, void* into, std::size_t size) const {
        return fd >= 0 ? fgetxattr(fd, name, into, size) : lgetxattr(path.c_str(), name, into, size);
    }
};

// Extended attribute names of a file (empty list on a file system without them); false when
// they cannot be listed.
template <typename Lister>
bool attribute_names(const Lister& list, std::vector<std::string>& names) {
    names.clear();
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t size = list(nullptr, 0);
        if (size < 0) return errno == ENOTSUP;
        if (size == 0) return true;
        std::vector<char> buffer(static_cast<std::size_t>(size));
        ssize_t got = list(buffer.data(), buffer.size());
        if (got < 0 && errno == ERANGE) continue;  // grew meanwhile
        if (got < 0) return false;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            std::string name(buffer.data() + at);
            at += name.size() + 1;
            if (!name.empty()) names.push_back(std::move(name));
        }
        return true;
    }
    return false;
}

bool copy_attribute(const attribute_source& from, int to, const std::string& name) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t size = from.get(name.c_str(), nullptr, 0);
        if (size < 0) return errno == ENODATA;  // removed meanwhile
        std::vector<char> value(static_cast<std::size_t>(size));
        ssize_t got = from.get(name.c_str(), value.data(), value.size());
        if (got < 0 && errno == ERANGE) continue;
        if (got < 0) return false;
        return fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) == 0;
    }
    return false;
}

// Gives the new file (open as `fd`) the old file's owner, group, permission bits and extended
// attributes, and takes away attributes it got that the old file lacks (an ACL inherited from
// the folder's default one). Owner first: changing it clears the set-ID bits.
write_status carry_identity(int fd, const attribute_source& old_attributes, const struct stat& old) {
    struct stat fresh {};
    if (fstat(fd, &fresh) != 0) return write_status::write_failed;
    if ((fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) && fchown(fd, old.st_uid, old.st_gid) != 0) {
        return write_status::identity_lost;
    }
    if (fchmod(fd, old.st_mode & 07777) != 0) return write_status::write_failed;
    std::vector<std::string> wanted;
    std::vector<std::string> present;
    const auto list_old = [&](char* into, std::size_t size) { return old_attributes.list(into, size); };
    const auto list_new = [fd](char* into, std::size_t size) { return flistxattr(fd, into, size); };
    if (!attribute_names(list_old, wanted) || !attribute_names(list_new, present)) {
        return write_status::identity_lost;
    }
    for (const std::string& name : present) {
        if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) continue;
        // The security label is the system's to give, not ours to take away.
        if (name.rfind("security.", 0) == 0) continue;
        if (fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA) return write_status::identity_lost;
    }
    for (const std::string& name : wanted) {
        if (!copy_attribute(old_attributes, fd, name)) return write_status::identity_lost;
    }
    return write_status::ok;
}

// Everything one replacement needs to know about its target, which is the entry `name` of the
// folder open as `folder_fd`.
struct replacement {
    int folder_fd = -1;
    bool owns_folder_fd = false;
    std::string name;
    bool exchange = false;
    bool exists = false;
    bool carry = false;  // carry the old file's identity over
    struct stat old {};
    attribute_source attributes;
    mode_t fresh_mode = 0644;
    std::optional<file_identity> expected;
    bool input = false;    // the thread's open input
    bool guarded = false;  // the file of the thread's replacement guard

    replacement() = default;
    replacement(const replacement&) = delete;
    replacement& operator=(const replacement&) = delete;
    ~replacement() {
        if (owns_folder_fd) close_if_open(folder_fd);
    }
};

// True when the name holds what it must: anything at all when nothing is expected, else that
// very regular file (a link, a folder or another file in its place is a change).
bool still_expected(const replacement& r) {
    if (!r.expected) return true;
    struct stat now {};
    return fstatat(r.folder_fd, r.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(now.st_mode) &&
           identity_from(now) == *r.expected;
}

// Writes the bytes and the old file's identity into `fd` and flushes them.
write_status fill_new_file(int fd, const replacement& r, const void* data, std::size_t size) {
    if (!write_all(fd, static_cast<const unsigned char*>(data), size)) return write_status::write_failed;
    if (r.carry) {
        write_status carried = carry_identity(fd, r.attributes, r.old);
        if (carried != write_status::ok) return carried;
    } else if (fchmod(fd, r.fresh_mode) != 0) {
        return write_status::write_failed;
    }
    return fsync(fd) == 0 ? write_status::ok : write_status::write_failed;
}

// A fresh temporary name, random enough that two processes (or two threads) never pick the same
// one twice in a row.
std::string random_temp_name() {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr std::size_t random_letters = 6;
    thread_local std::mt19937_64 generator(std::random_device {}() ^
                                           std::hash<std::thread::id> {}(std::this_thread::get_id()));
    std::string name = ".dravo-";
    for (std::size_t i = 0; i < random_letters; ++i) name += letters[generator() % (sizeof letters - 1)];
    return name;
}

constexpr int name_attempts = 16;

// Under the registry's lock: checks the target once more, names the finished file (an unnamed
// one gets a name only here) and renames it over the target, so that a stop that comes
// meanwhile finds no name of ours it does not know. `link_error` keeps linkat's errno.
write_status name_and_rename(const replacement& r, const std::string& named, int unnamed_fd, int& link_error) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    if (registry().stopping) return write_status::write_failed;
    if (!still_expected(r)) return write_status::changed;
    std::string temp = named;
    if (unnamed_fd >= 0) {
        // linkat with AT_EMPTY_PATH needs a privilege; the descriptor's /proc name does not.
        const std::string proc = "/proc/self/fd/" + std::to_string(unnamed_fd);
        link_error = EEXIST;
        for (int attempt = 0; attempt < name_attempts && link_error == EEXIST; ++attempt) {
            temp = random_temp_name();
            link_error = linkat(AT_FDCWD, proc.c_str(), r.folder_fd, temp.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
        }
        if (link_error != 0) return write_status::rename_failed;
    }
    if (renameat(r.folder_fd, temp.c_str(), r.folder_fd, r.name.c_str()) != 0) {
        unlinkat(r.folder_fd, temp.c_str(), 0);
        return write_status::rename_failed;
    }
    return write_status::ok;
}

// A replacement's outcome and, when it succeeded, the new file still open.
struct written {
    write_status status = write_status::open_failed;
    int fd = -1;
};

// The unnamed road: O_TMPFILE in the target's folder. Empty when the file system has no
// unnamed files (or /proc is missing), so that the named road runs instead.
std::optional<written> replace_through_unnamed(const replacement& r, const void* data, std::size_t size) {
    int fd = openat(r.folder_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
        return written {write_status::open_failed, -1};
    }
    write_status result = fill_new_file(fd, r, data, size);
    int link_error = 0;
    if (result == write_status::ok) result = name_and_rename(r, std::string(), fd, link_error);
    if (result != write_status::ok) close_if_open(fd);
    if (link_error == ENOENT || link_error == EOPNOTSUPP || link_error == EPERM) return std::nullopt;
    return written {result, fd};
}

// The named road: a ".dravo-XXXXXX" file that the stop thread removes if a signal comes.
written replace_through_named(const replacement& r, const void* data, std::size_t size) {
    temporary_name temp {r.folder_fd, {}};
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        if (registry().stopping) return {write_status::write_failed, -1};
        for (int attempt = 0; attempt < name_attempts && fd < 0; ++attempt) {
            temp.name = random_temp_name();
            fd = openat(r.folder_fd, temp.name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) return {write_status::open_failed, -1};
        registry().add(temp);
    }
    write_status result = fill_new_file(fd, r, data, size);
    int link_error = 0;
    if (result == write_status::ok) result = name_and_rename(r, temp.name, -1, link_error);
    std::lock_guard<std::mutex> lock(registry().mutex);
    if (result != write_status::ok) {
        unlinkat(r.folder_fd, temp.name.c_str(), 0);
        close_if_open(fd);
    }
    registry().drop(temp);
    return {result, fd};
}

// Finds the folder and the name that a replacement of `path` goes to, and what must be there.
// False when the folder cannot be opened.
bool locate(replacement& r, const char* path, const file_identity* expected) {
    if (names_open_input(path)) {
        r.folder_fd = current.folder_fd;
        r.name = current.name;
        r.exchange = current.in_exchange;
        r.attributes.fd = current.fd;
        r.expected = expected != nullptr ? *expected : current.identity;
        r.input = true;
        return true;
    }
    // A link planted in the exchange folder must not send our bytes anywhere else.
    const std::string as_written = path;
    struct stat folder {};
    const bool exchange = stat(split(as_written).folder.c_str(), &folder) == 0 && is_exchange_folder(folder);
    const std::string target = exchange ? as_written : resolve_target(path);
    const split_path parts = split(target);
    r.folder_fd = open(parts.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (r.folder_fd < 0) return false;
    r.owns_folder_fd = true;
    r.name = parts.name;
    r.exchange = exchange;
    r.attributes.path = target;
    if (expected != nullptr) {
        r.expected = *expected;
    } else if (current.owner != nullptr && current.fd < 0 && current.target == target) {
        r.expected = current.identity;
        r.guarded = true;
    }
    return true;
}

// After a replacement that succeeded: the file written is the one the thread's input or guard
// expects next (a road may replace its file more than once, a better result after a first one),
// and the open input reads it from now on. Closes `fd` unless the input keeps it.
void follow_written_file(const replacement& r, int fd) {
    struct stat st {};
    const bool known = fstat(fd, &st) == 0;
    if (r.input) {
        if (known) current.identity = identity_from(st);
        close(current.fd);
        current.fd = fd;
        return;
    }
    if (r.guarded && known) current.identity = identity_from(st);
    close(fd);
}

}  // namespace

std::optional<file_identity> identity_of(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return identity_from(st);
}

replacement_guard::replacement_guard(const char* path, const file_identity& identity) {
    current.clear();
    current.owner = this;
    current.path = path;
    current.target = resolve_target(path);
    current.identity = identity;
}

replacement_guard::~replacement_guard() {
    if (current.owner == this) current.clear();
}

// Where the link `path` leads, resolved now: the folder and name of the file it led to, kept
// only when that entry is the object `led_to` that the look through the link found, so that the
// kind told and the file recorded are one.
link_target resolve_named_link(const char* path, const struct stat& led_to) {
    link_target target;
    char* real = realpath(path, nullptr);
    if (real == nullptr) {
        target.status = status_of_error(errno);
        return target;
    }
    const split_path parts = split(real);
    std::free(real);
    const int folder_fd = open(parts.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) {
        target.status = status_of_error(errno);
        return target;
    }
    struct stat folder {};
    struct stat entry {};
    if (fstat(folder_fd, &folder) != 0 || fstatat(folder_fd, parts.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        target.status = status_of_error(errno);
    } else if (!same_object(entry, led_to)) {
        // Pointed elsewhere, or its target moved, between the two looks.
        target.status = input_status::changed;
    } else {
        target = link_target {input_status::ok, parts.folder, parts.name, static_cast<std::uint64_t>(folder.st_dev),
                              static_cast<std::uint64_t>(folder.st_ino)};
    }
    close(folder_fd);
    return target;
}

named_path examine_named_path(const char* path) {
    named_path result;
    const std::string_view whole(path);
    // The empty argument names nothing, not the working folder.
    if (whole.empty()) return result;
    const std::size_t slash = whole.rfind('/');
    const std::size_t folder_length = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string folder(whole.substr(0, folder_length));
    const std::string name(whole.substr(folder_length));
    // Every link on the way, the folder's and the name's own, read as the link it is.
    std::vector<uid_t> owners;
    const int folder_fd = follow_path(AT_FDCWD, folder.empty() ? "." : folder, owners);
    if (folder_fd < 0) return result;
    struct stat folder_st {};
    struct stat own {};
    const bool folder_known = fstat(folder_fd, &folder_st) == 0 && S_ISDIR(folder_st.st_mode);
    bool own_known = false;
    bool link = false;
    if (folder_known && name.empty()) {
        own = folder_st;  // a path ending in '/' names its folder itself
        own_known = true;
    } else if (folder_known) {
        // Whether the name is a link and what it leads to come from the same look, through the
        // folder that was found: the two cannot disagree on which folder they looked in.
        const std::size_t folder_links = owners.size();
        const int reached = follow_path(folder_fd, name, owners);
        own_known = reached >= 0 && fstat(reached, &own) == 0;
        link = owners.size() > folder_links;
        if (reached >= 0) close(reached);
    }
    close(folder_fd);
    if (!folder_known) return result;
    if (own_known) {
        result.kind = kind_of(own);
        result.object = object_id {static_cast<std::uint64_t>(own.st_dev), static_cast<std::uint64_t>(own.st_ino)};
    }
    if (result.kind == entry_kind::folder) {
        // The folder's whole path leads to the folder its walk lists.
        result.origin = input_origin {whole.size(), true, static_cast<std::uint64_t>(own.st_dev),
                                      static_cast<std::uint64_t>(own.st_ino), false, false, {}};
    } else {
        result.origin = input_origin {folder_length, folder_known, static_cast<std::uint64_t>(folder_st.st_dev),
                                      static_cast<std::uint64_t>(folder_st.st_ino), true, link, {}};
        if (link && own_known) result.origin.target = resolve_named_link(path, own);
    }
    if (own_known) result.origin.links = judge_links(owners, own.st_uid, &result.origin.link_owner);
    return result;
}

open_input::open_input(const char* path, const input_origin& origin) {
    current.clear();
    opened o;
    if (origin.links != input_status::ok) {
        // Refused when it was named: nothing of it is looked at again.
        o.status = origin.links;
    } else if (origin.named_link) {
        open_named_link(o, path, origin);
    } else {
        open_below_folder(o, path, origin);
    }
    // Reached through another user's links: only a file of that user's, whatever the name
    // holds by now.
    if (o.status == input_status::ok && origin.link_owner && o.st.st_uid != *origin.link_owner) {
        o.status = input_status::foreign_link;
    }
    struct stat folder {};
    if (o.status == input_status::ok && fstat(o.folder_fd, &folder) != 0) o.status = input_status::unreadable;
    const folder_entry entry {static_cast<std::uint64_t>(folder.st_dev), static_cast<std::uint64_t>(folder.st_ino),
                              o.name};
    if (o.status == input_status::ok && !take_entry(entry)) o.status = input_status::in_use;
    status_ = o.status;
    if (status_ != input_status::ok) {
        close_if_open(o.fd);
        close_if_open(o.folder_fd);
        return;
    }
    current.owner = this;
    current.path = path;
    current.identity = identity_from(o.st);
    current.fd = o.fd;
    current.folder_fd = o.folder_fd;
    current.name = o.name;
    current.in_exchange = is_exchange_folder(folder);
    current.taken = entry;
}

open_input::~open_input() {
    if (current.owner == this) current.clear();
}

file_identity open_input::identity() const { return current.owner == this ? current.identity : file_identity {}; }

bool open_input::writable() const {
    constexpr mode_t anyone_may_write = S_IWUSR | S_IWGRP | S_IWOTH;
    struct stat st {};
    // The system lets root write any file; a file whose owner took write permission from
    // everyone is protected from such a run as well.
    if (current.owner != this || fstat(current.fd, &st) != 0 || (st.st_mode & anyone_may_write) == 0) return false;
    return faccessat(current.folder_fd, current.name.c_str(), W_OK, 0) == 0;
}

std::int64_t open_input::current_size() const {
    struct stat st {};
    if (current.owner != this || fstat(current.fd, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool open_input::restore_mtime(file_time mtime) const {
    if (current.owner != this) return false;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = static_cast<time_t>(mtime.seconds);
    times[1].tv_nsec = static_cast<long>(mtime.nanoseconds);
    return futimens(current.fd, times) == 0;
}

read_status read_whole_file(const char* path, std::vector<unsigned char>& bytes, std::uint64_t max_size) {
    bytes.clear();
    read_status status = read_status::ok;
    if (names_open_input(path)) {
        status = read_descriptor(current.fd, bytes, max_size);
    } else if (const int fd = open_for_reading(path, status); fd >= 0) {
        status = read_descriptor(fd, bytes, max_size);
        close(fd);
    }
    if (status != read_status::ok) {
        bytes.clear();
        bytes.shrink_to_fit();
    }
    return status;
}

std::int64_t read_file_head(const char* path, unsigned char* into, std::size_t size) {
    read_status status = read_status::ok;
    const bool input = names_open_input(path);
    const int fd = input ? current.fd : open_for_reading(path, status);
    if (fd < 0) return -1;
    std::size_t done = 0;
    bool failed = false;
    while (done < size) {
        const ssize_t n = pread(fd, into + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        failed = n < 0;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (!input) close(fd);
    return failed ? -1 : static_cast<std::int64_t>(done);
}

write_status replace_file(const char* path, const void* data, std::size_t size, const file_identity* expected) {
    replacement r;
    if (!locate(r, path, expected)) return write_status::open_failed;

    if (fstatat(r.folder_fd, r.name.c_str(), &r.old, AT_SYMLINK_NOFOLLOW) == 0) {
        r.exists = true;
    } else if (errno != ENOENT) {
        return write_status::open_failed;
    }
    // A file that was read and is gone, or is something else now, is left to whoever did that.
    if (!still_expected(r)) return write_status::changed;
    // Only a regular file is replaced: a device, pipe or folder in its place stays what it is.
    if (r.exists && !S_ISREG(r.old.st_mode) && !(r.exchange && S_ISLNK(r.old.st_mode))) {
        return write_status::open_failed;
    }
    r.carry = r.exists && !r.exchange;
    // One name cannot be given new contents atomically without splitting it from the others.
    if (r.carry && r.old.st_nlink > 1) return write_status::linked;
    r.fresh_mode = static_cast<mode_t>(0644 & ~process_umask());

    std::optional<written> result = replace_through_unnamed(r, data, size);
    if (!result) result = replace_through_named(r, data, size);
    if (result->status == write_status::ok) {
        // Make the rename itself durable.
        (void)fsync(r.folder_fd);
        follow_written_file(r, result->fd);
    }
    return result->status;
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
            for (const temporary_name& temp : registry().names) unlinkat(temp.folder_fd, temp.name.c_str(), 0);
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

}  // namespace platform
