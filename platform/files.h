// What the desktop program asks the file system: the kind, size and identity of a path, the
// names in a folder, whether a program can be run, and the removal of a file. Paths are the
// file system's own bytes, never re-encoded. Nothing here prints or throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class path_kind { missing, file, folder, other };

// The status of a path with links followed; `link` tells whether the path itself is a symbolic
// link. `device` and `inode` identify the file or folder reached, so that two paths to one
// object can be told apart from two objects; its size and modification time tell one state of
// a file's contents from another.
struct path_status {
    path_kind kind = path_kind::missing;
    bool link = false;
    std::uint64_t size = 0;  // bytes of a file; 0 for anything else
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
};

[[nodiscard]] path_status status_of(const char* path);

// The names of a folder's entries other than "." and "..", in the order the file system lists
// them, hidden entries included. False, with `names` empty, when the folder cannot be listed.
[[nodiscard]] bool list_folder(const char* path, std::vector<std::string>& names);

// True when `path` is a regular file (links followed) that this process may execute.
[[nodiscard]] bool is_executable_file(const char* path);

// Removes a file (not a folder); false when it could not be removed.
bool remove_file(const char* path);

}  // namespace platform
