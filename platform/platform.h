// The engine's window on the operating system: process priority, console title, file access
// and times, and the exchange folder shared with the desktop program. Everything that differs
// between operating systems lives behind these few calls; nothing here prints or throws.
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
};

// Modification time of the file (links followed); empty when its status cannot be read.
[[nodiscard]] std::optional<file_time> file_mtime(const char* path);

// Sets the modification time to `mtime` and the access time to now; false on failure.
[[nodiscard]] bool restore_mtime(const char* path, file_time mtime);

// Outcome of replacing a file's contents.
enum class write_status {
    ok,
    open_failed,   // the target is not a regular file, or the temporary file could not be created
    write_failed,  // a write, the flush to disk or the close failed (full disk, I/O error)
    rename_failed  // the finished temporary file could not take the target's place
};

// Replaces the contents of `path` by `size` bytes atomically: the bytes go to a temporary file
// in the same folder, are flushed to disk, get the old file's permission bits, and the
// temporary file is renamed over the target. A symbolic link keeps being a link: the file it
// points to is replaced. On any failure the old file is left exactly as it was and the
// temporary file is removed. A missing target is created (mode 0644 less the umask).
[[nodiscard]] write_status replace_file(const char* path, const void* data, std::size_t size);

// Number of hardware threads as the standard thread facility reports it (0 when unknown).
[[nodiscard]] unsigned hardware_threads();

// The folder that holds the exchange and settings files: $LOCALAPPDATA when set and not empty,
// else a per-user folder of ours, created with mode 0700. Empty when no folder can be had.
[[nodiscard]] std::string exchange_folder();

// `name` joined to the exchange folder with '/'; empty when there is no exchange folder.
[[nodiscard]] std::string exchange_path(const char* name);

// Creates a new, empty file of a unique name beginning with `prefix` in the exchange folder,
// readable and writable by the user alone (mode 0600), and returns its path; empty when there is
// no exchange folder or no file could be created. The name cannot have existed before, so no
// other process's file is ever taken over. The caller removes the file.
[[nodiscard]] std::string create_exchange_temp_file(const char* prefix);

}  // namespace platform
