// The engine's window on the operating system: process priority, console title, file access,
// identity and times, safe replacement of a file, a clean stop on the stopping signals, the
// memory available, and the exchange folder shared with the desktop program. Everything that
// differs between operating systems lives behind these few calls; nothing here prints or throws.
// Owns, process-wide, the list of named temporary files in flight (with its lock) and the
// thread that takes the stopping signals; per thread, the replacement guard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Lowest CPU priority and idle I/O priority for the whole process (threads started later
// inherit it); falls back to a merely lowered priority when that is refused.
void set_background_priority();

// Sets the terminal's title; does nothing when standard output is not a terminal.
void set_console_title(const char* title);

// True when the calling process may write the file.
[[nodiscard]] bool file_writable(const char* path);

// The file's size from its status (links followed); 0 for a folder, -1 when the status cannot
// be read.
[[nodiscard]] std::int64_t file_size(const char* path);

// True when the file's status can be read.
[[nodiscard]] bool file_exists(const char* path);

// A file time to the nanosecond.
struct file_time {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    friend bool operator==(const file_time&, const file_time&) = default;
};

// Modification time of the file (links followed); empty when its status cannot be read.
[[nodiscard]] std::optional<file_time> file_mtime(const char* path);

// Sets the modification time to `mtime` and the access time to now; false on failure.
[[nodiscard]] bool restore_mtime(const char* path, file_time mtime);

// Outcome of replacing a file's contents.
enum class write_status {
    ok,
    open_failed,    // the target is not a regular file, or the temporary file could not be created
    write_failed,   // a write, the flush to disk or the close failed (full disk, I/O error), or
                    // the process is being stopped by a signal
    rename_failed,  // the finished temporary file could not take the target's place
    changed,        // the target is no longer the file that was read (another program saved it)
    linked,         // the target has more than one hard link: replacing it would split its names
    identity_lost   // the owner, group or an extended attribute could not be given to the new file
};

// What tells one state of a file's contents from another: the object (device, inode) and its
// size and modification time as they were read. Another program that saves the file, in place
// or by renaming a new one over it, changes at least one of them.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    file_time mtime;
    friend bool operator==(const file_identity&, const file_identity&) = default;
};

// The identity of the file at `path` (links followed); empty when its status cannot be read or
// it is not a regular file.
[[nodiscard]] std::optional<file_identity> identity_of(const char* path);

// Replaces the contents of `path` by `size` bytes atomically. The bytes go to an unnamed
// temporary file in the target's folder (a named one, ".dravo-XXXXXX", where the file system
// cannot make unnamed files), are flushed to disk, and get the old file's owner and group,
// permission bits and extended attributes (ACLs included); the temporary file gets its name only
// for the rename over the target. A symbolic link keeps being a link: the file it points to is
// replaced. The old file is left exactly as it was, and no temporary file stays, when anything
// fails, and also when
//   - `expected` is given (or a `replacement_guard` of this thread names this path) and the
//     file is no longer that one, checked right before the rename: `changed`;
//   - it has more than one hard link (the other names would keep the old contents): `linked`;
//   - its owner, group or an attribute cannot be carried over: `identity_lost`.
// A missing target is created (mode 0644 less the umask). In the exchange folder, where another
// process may have planted them, links are never followed: a link there is replaced by the new
// file, and nothing of an old file there is carried over.
[[nodiscard]] write_status replace_file(const char* path, const void* data, std::size_t size,
                                        const file_identity* expected = nullptr);

// While alive, makes every `replace_file` of `path` on the creating thread check that the file
// is still `identity`. The engine's dispatcher sets one for the file a worker optimises, so
// that each of the writers that may replace it (still PNG, APNG, JPEG roads) checks the file it
// read without carrying the identity along; a replacement that succeeds makes the new file the
// one expected next. Guards do not nest: a new one replaces the old.
class replacement_guard {
public:
    replacement_guard(const char* path, const file_identity& identity);
    ~replacement_guard();
    replacement_guard(const replacement_guard&) = delete;
    replacement_guard& operator=(const replacement_guard&) = delete;
};

// Makes SIGTERM, SIGINT and SIGHUP stop the process cleanly: the named temporary files of
// `replace_file` still in flight are removed, no new one is named, and the process then ends
// by the signal as it would have. Call once, from `main`, before any other thread starts: the
// signals are blocked in every thread and taken by a thread of their own, which may lock and
// remove files (a signal handler could do neither safely). Without it a stopping signal ends
// the process with its temporary files where they are.
void stop_cleanly_on_signals();

// Bytes of memory this process can still use, as far as the machine knows: the kernel's
// estimate of available memory (MemAvailable), lowered by the address-space limit and by a
// control group's memory limit when these are tighter. 0 when nothing can be read.
[[nodiscard]] std::uint64_t available_memory();

// Number of hardware threads as the standard thread facility reports it (0 when unknown).
[[nodiscard]] unsigned hardware_threads();

// The folder that holds the exchange and settings files: $LOCALAPPDATA when set and not empty,
// else a per-user folder of ours, created with mode 0700. Empty when no folder can be had.
[[nodiscard]] std::string exchange_folder();

// `name` joined to the exchange folder with '/'; empty when there is no exchange folder.
[[nodiscard]] std::string exchange_path(const char* name);

// True when `path` (links followed) is the entry `name` of the exchange folder itself (that
// entry's own link not followed), or another name of that file.
[[nodiscard]] bool same_file_as_exchange_entry(const char* path, const char* name);

// Creates a new, empty file of a unique name beginning with `prefix` in the exchange folder,
// readable and writable by the user alone (mode 0600), and returns its path; empty when there is
// no exchange folder or no file could be created. The name cannot have existed before, so no
// other process's file is ever taken over. The caller removes the file.
[[nodiscard]] std::string create_exchange_temp_file(const char* prefix);

}  // namespace platform
