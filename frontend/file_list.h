// What the file list takes from a dropped or named path: image files by their extension
// (".jpg", ".jpeg", ".png", compared without case), folders walked recursively in the order the
// file system lists them, hidden entries included. As the engine does, a walk never follows a
// link to a folder (a link to a file is listed like the file), and one walk lists each file
// once however many names it has in the walked tree, so links cannot make a walk loop or count
// a file twice. Also what the list reads of a listed file: its size, identity and state. Paths are
// the file system's bytes, kept as they are.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

namespace lumra {

// The extension filter as one text: a blank, then each extension followed by a blank.
inline constexpr const char* extension_filter = " .jpg .jpeg .png ";

// The text from the last '.' to the end, the dot included; empty without a '.'.
[[nodiscard]] std::string extension_of(const std::string& path);

// Whether a file of this path becomes a row.
[[nodiscard]] bool listed_extension(const std::string& path);

// The size of a file as the list keeps it: the low 32 bits of its size, 0 when its status
// cannot be read or it is not a file.
[[nodiscard]] std::uint32_t file_size_of(const std::string& path);

// Whether a regular file (links followed) exists at `path`.
[[nodiscard]] bool file_exists(const std::string& path);

// What tells one listed file from another: the device and inode of what a path reaches (links
// followed), so that every name of one file (the same path twice, a link, a hard link, a path
// through a dropped folder) is that one file. A path whose status cannot be read (the file is
// gone, or out of reach) keeps only its bytes: it is the same file as a row of the same path
// and as no other.
struct file_identity {
    bool known = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string path;  // only when the device and inode are not known

    friend bool operator<(const file_identity& a, const file_identity& b) {
        return std::tie(a.known, a.device, a.inode, a.path) < std::tie(b.known, b.device, b.inode, b.path);
    }
    friend bool operator==(const file_identity&, const file_identity&) = default;
};

[[nodiscard]] file_identity identity_of(const std::string& path);

// One state of a listed file: which file it is (device and inode, links followed) and, without
// reading it, what it holds: its size and modification time to the nanosecond. Writing a file
// moves its time; the engine sets the time back only on the new file that it puts in the old
// one's place, which is another inode. So a file in a state it was seen in before holds what it
// held then, unless a program wrote it and set its time back to the nanosecond.
struct file_state {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;

    friend auto operator<=>(const file_state&, const file_state&) = default;
};

// The state of the regular file that `path` reaches; empty when there is none or its status
// cannot be read.
[[nodiscard]] std::optional<file_state> state_of(const std::string& path);

// Calls `add` for every listed file that `path` is or holds, in walk order. A path that is
// missing, unreadable or neither a file nor a folder adds nothing. A folder named by `path`
// itself is walked even when `path` is a link to it: only links met inside are not followed.
void walk_path(const std::string& path, const std::function<void(const std::string&)>& add);

}  // namespace lumra
