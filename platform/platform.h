// The engine's window on the operating system: process priority, console title, file access,
// identity and times, safe replacement of a file, a clean stop on the stopping signals, the
// memory available, and the exchange folder shared with the desktop program. Everything that
// differs between operating systems lives behind these few calls; nothing here prints or throws.
// Owns, process-wide, the list of named temporary files in flight and the list of the entries
// that threads have open as their input (each with its lock), and the thread that takes the
// stopping signals; per thread, the open input or replacement guard.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Lowest CPU priority and idle I/O priority for the whole process (threads started later
// inherit it); falls back to a merely lowered priority when that is refused.
void set_background_priority();

// Sets the terminal's title; does nothing when standard output is not a terminal.
void set_console_title(const char* title);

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

// What the entry `name` of `folder` is, links not followed. Looked at relative to the folder,
// so that an entry whose whole path is longer than the system takes is still told.
enum class entry_kind { missing, file, folder, link, other };
[[nodiscard]] entry_kind folder_entry_kind(const char* folder, const char* name);

// One object of the file system (a file, a folder, a link), however many names lead to it.
struct object_id {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend auto operator<=>(const object_id&, const object_id&) = default;
};

// The object that the entry `name` of `folder` is, links not followed, looked at as
// `folder_entry_kind` looks; empty when it cannot be looked at.
[[nodiscard]] std::optional<object_id> folder_entry_object(const char* folder, const char* name);

// Outcome of replacing a file's contents.
enum class write_status {
    ok,
    open_failed,    // the target is not a regular file, or the temporary file could not be created
    write_failed,   // a write, the flush to disk or the close failed (full disk, I/O error), or
                    // the process is being stopped by a signal
    rename_failed,  // the finished temporary file could not take the target's place
    changed,        // the target is no longer the file that was read (another program saved it,
                    // or put a link, a folder or another file in its place)
    linked,         // the target has more than one hard link: replacing it would split its names
    identity_lost   // the owner, group or an extended attribute could not be given to the new file
};

// What tells one state of a file's contents from another: the object (device, inode), its size
// and its modification and change times to the nanosecond, as they were read. Another program
// that saves the file, in place or by renaming a new one over it, changes at least one of them;
// the change time also moves when the modification time is put back (touch -r, rsync -t), and
// no program can set it.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    file_time mtime;
    file_time ctime;
    friend bool operator==(const file_identity&, const file_identity&) = default;
};

// The identity of the file at `path` (links followed); empty when its status cannot be read or
// it is not a regular file.
[[nodiscard]] std::optional<file_identity> identity_of(const char* path);

// Replaces the contents of `path` by `size` bytes atomically. The bytes go to an unnamed
// temporary file in the target's folder (a named one, ".dravo-XXXXXX", where the file system
// cannot make unnamed files), are flushed to disk, and get the old file's owner and group,
// permission bits and extended attributes (ACLs included); the temporary file gets its name only
// for the rename over the target. Every step after the folder is found goes through a
// descriptor of that folder, so the bytes land in that folder whatever its path leads to
// meanwhile. The old file is left exactly as it was, and no temporary file stays, when anything
// fails, and also when
//   - `expected` is given (or an `open_input` or `replacement_guard` of this thread names this
//     path) and the name no longer holds that file, checked right before the rename: `changed`
//     (a link, a folder or another file put in its place included; nothing is followed);
//   - it has more than one hard link (the other names would keep the old contents): `linked`;
//   - its owner, group or an attribute cannot be carried over: `identity_lost`.
// The input of an `open_input` is replaced in the folder it was opened in, and the file written
// becomes that input (later reads and replacements take it). Any other path: a symbolic link
// keeps being a link (the file it points to is replaced); a missing target is created (mode 0644
// less the umask). In the exchange folder, where another process may have planted them, links
// are never followed: a link there is replaced by the new file, and nothing of an old file there
// is carried over.
[[nodiscard]] write_status replace_file(const char* path, const void* data, std::size_t size,
                                        const file_identity* expected = nullptr);

// While alive, makes every `replace_file` of `path` on the creating thread check that the file
// is still `identity`; a replacement that succeeds makes the new file the one expected next.
// The name-only form of `open_input`, for a file read by other means. Neither nests: a new
// guard or input replaces the old.
class replacement_guard {
public:
    replacement_guard(const char* path, const file_identity& identity);
    ~replacement_guard();
    replacement_guard(const replacement_guard&) = delete;
    replacement_guard& operator=(const replacement_guard&) = delete;
};

// What opening an input found.
enum class input_status {
    ok,
    missing,      // no such file (or a path the system cannot resolve, such as one too long)
    not_regular,  // a folder, pipe, device or socket: never opened, so never waited on
    link,         // a symbolic link where links are not followed
    unreadable,   // no permission, or another error of the system
    changed,      // the path led elsewhere between two looks at it, or since it was named: its
                  // folder is another one, a file named as a regular file is now a link, or a
                  // link named no longer leads to the file it led to
    foreign_link, // the path follows a link of another user (neither root nor the runner) to
                  // something that user does not own
    in_use,       // another thread of this process has this very entry of its folder as its
                  // input now (two paths that lead to one file at once)
};

// Where a link named on the command line led when it was named: the entry `name` of the folder
// `folder` (the folder of the path it resolved to, free of links then), which must still be the
// folder it was. The file itself is not pinned: a file saved over under that name, as an
// earlier entry of the same run naming it directly does, is still the file the link named.
struct link_target {
    // ok when the link was resolved; else what opening it at its turn reports.
    input_status status = input_status::missing;
    std::string folder;
    std::string name;
    std::uint64_t folder_device = 0;
    std::uint64_t folder_inode = 0;
    friend bool operator==(const link_target&, const link_target&) = default;
};

// How an entry of the input list is reached, fixed when the list is made, so that what another
// process puts under its name later cannot lead the run to a file nobody named.
struct input_origin {
    // The leading bytes of the path that lead to its folder: the named file's own folder, or the
    // folder whose walk found the entry. They are the user's, and links in them are followed.
    std::size_t folder_length = 0;
    // The folder they led to when the list was made; they must still lead to that folder.
    bool folder_known = false;
    std::uint64_t folder_device = 0;
    std::uint64_t folder_inode = 0;
    // The path was named whole (not found by a walk), and whether its last name was a symbolic
    // link then: only such a link, the user's own choice, is followed, and only to the file it
    // led to then (`target`). Past the folder nothing else is ever followed.
    bool named = false;
    bool named_link = false;
    link_target target;
    // The links the user's path followed when it was named, the folder's and the named link's
    // own. A link that neither root nor the runner owns is followed only to a file or folder of
    // its own owner's, whatever folder it lies in: its owner could have pointed it anywhere, and
    // every such link on the path must belong to that one owner. `links` is ok when the path may
    // be followed, else foreign_link, and opening the entry then reports it without a look.
    // `link_owner` is the owner of such links when the path followed any: every file reached
    // through them, when its turn comes, must still be that user's.
    input_status links = input_status::ok;
    std::optional<std::uint32_t> link_owner;
    friend bool operator==(const input_origin&, const input_origin&) = default;
};

// A path named on the command line, examined once, when the command line is read: what it
// leads to (links followed; file, folder, other or missing) and how it is reached from then on.
// A file, or anything that is not a folder, is reached as the entry of its own folder, taken as
// the user's path leads to it now; a folder's origin is that of the entries its walk finds.
// The name and what it leads to are looked at through the one folder that was found, so that
// "was it a link" and "what was it" are the same look. A link to anything but a folder is
// resolved now as well, and its target kept only when it is the very file that look found.
// Each link on the way is read through a descriptor of the link itself, so that who owns it and
// where it leads are one look.
struct named_path {
    entry_kind kind = entry_kind::missing;
    input_origin origin;
    object_id object;  // what the path leads to, when it is a file or a folder
};
[[nodiscard]] named_path examine_named_path(const char* path);

// The file a file worker optimises, opened once for all its reads and its replacement: the
// dispatcher makes one per file, and every `read_whole_file`, `read_file_head` and
// `replace_file` of the same path on this thread then goes through its descriptors instead of
// the name, so that a name swapped meanwhile for a link, a pipe, a folder or another file is
// never read, waited on or written through. `origin` says how the path was when it was named
// or found: its folder (reached as the user's path leads, and still the folder it was) is
// where every further folder and the file are taken only as they are, never through a link,
// unless the path was named whole as a link. Such a link was resolved when it was named: the
// file it led to then is opened in its own folder as the origin's `target` recorded it (that
// very folder, the name not followed), only while the link still leads to it, and is replaced
// there; the link stays a link. The links the path follows are judged again at that look, and a
// file reached through another user's links must be that user's (foreign_link otherwise). The
// file must be a regular file; it is opened without blocking. While it is open no other thread
// of the process can open the same entry of the same folder (in_use), whatever path it takes.
// Owns the file's and its folder's descriptors; one per thread.
class open_input {
public:
    open_input(const char* path, const input_origin& origin);
    ~open_input();
    open_input(const open_input&) = delete;
    open_input& operator=(const open_input&) = delete;

    [[nodiscard]] input_status status() const { return status_; }
    // The file as opened, or as last written by `replace_file`. Valid when status() is ok.
    [[nodiscard]] file_identity identity() const;
    // True when the file may be written: its mode gives someone write permission, and the
    // calling process has it. A file marked read-only for everyone stays read-only for a runner
    // the system would let write anything (root).
    [[nodiscard]] bool writable() const;
    // The size the file has now (another program may still write to it); -1 when unknown.
    [[nodiscard]] std::int64_t current_size() const;
    // Sets the file's modification time to `mtime` and its access time to now; false on failure.
    [[nodiscard]] bool restore_mtime(file_time mtime) const;

private:
    input_status status_ = input_status::missing;
};

// How reading a whole file ended.
enum class read_status {
    ok,
    open_failed,    // missing, unreadable or not statable
    not_regular,    // a folder, device, pipe or socket (never opened)
    too_large,      // larger than the caller takes, or than one buffer can be
    out_of_memory,  // the buffer could not be allocated
    read_failed,    // an I/O error, or the file changed size while it was read
};

// Replaces `bytes` by the whole content of the regular file `path`, through the thread's
// `open_input` when it names `path`. A file larger than `max_size` is refused before anything
// is allocated. On any failure `bytes` is left empty.
[[nodiscard]] read_status read_whole_file(const char* path, std::vector<unsigned char>& bytes,
                                          std::uint64_t max_size = UINT64_MAX);

// Reads up to `size` bytes from the start of the regular file `path` (through the thread's
// `open_input` when it names `path`); the count read, or -1 when it cannot be read.
[[nodiscard]] std::int64_t read_file_head(const char* path, unsigned char* into, std::size_t size);

// Makes SIGTERM, SIGINT and SIGHUP stop the process cleanly: the named temporary files of
// `replace_file` still in flight are removed, no new one is named, and the process then ends
// by the signal as it would have. Call once, from `main`, before any other thread starts: the
// signals are blocked in every thread and taken by a thread of their own, which may lock and
// remove files (a signal handler could do neither safely). Without it a stopping signal ends
// the process with its temporary files where they are.
void stop_cleanly_on_signals();

// Bytes of memory this process can still use, as far as the machine knows: the kernel's
// estimate of available memory (MemAvailable), lowered by the address-space limit and by the
// memory limits of the process's own control group and of every group above it (cgroup v1 and
// v2) when these are tighter. 0 when nothing can be read.
[[nodiscard]] std::uint64_t available_memory();

// Makes the allocator give large buffers back to the system as soon as they are freed. By
// default it keeps what a thread freed, up to tens of megabytes, for that thread's next
// allocations: with several file workers each keeping the peak of its last file, the process
// holds far more than the memory budget handed out, and a control group's limit that the budget
// kept within ends the process. Call once, from `main`, before other threads start.
void give_back_large_buffers();

// Number of hardware threads this process may run on: those of its processor affinity, else what
// the standard thread facility reports (0 when unknown).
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
