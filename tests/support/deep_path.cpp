/*
 * Builds, reads, writes and removes files in folder trees too deep for one path call by opening
 * one folder at a time with the *at calls, so each call is given a single name. place_of walks a
 * relative path down to the descriptor of its last folder, which read_deep, write_deep and
 * make_folder_deep use for the final name and then close. make_deep_folder grows a tree level by
 * level, and remove_below empties a tree depth first through remove_all_at.
 */
#include "tests/support/deep_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace test_support {
namespace {

// A descriptor of the folder that holds the file `below` names, and that file's own name.
struct place {
    // An open descriptor that the caller owns and must close.
    int folder_fd;
    std::string name;
};

// Opens each folder named before a slash in turn and closes the one before it, so only one
// descriptor is open at a time. With no slash in `below`, the result is `folder` itself with all
// of `below` as the name. If any folder fails to open, the walk ends with a negative descriptor
// and throws.
place place_of(const std::string& folder, const std::string& below) {
    int at = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string rest = below;
    for (std::size_t slash = rest.find('/'); at >= 0 && slash != std::string::npos; slash = rest.find('/')) {
        const int next = openat(at, rest.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(at);
        at = next;
        rest.erase(0, slash + 1);
    }
    if (at < 0) throw std::runtime_error("cannot reach " + below);
    return {at, rest};
}

void remove_all_at(int folder_fd) {
    // fdopendir takes over the descriptor it is given, and closedir closes it, so a duplicate is
    // passed to keep the caller's folder_fd open.
    DIR* listing = fdopendir(dup(folder_fd));
    if (listing == nullptr) return;
    // All names are gathered and the listing is closed before anything is removed, so nothing is
    // removed from a folder while it is still being read.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
    for (const std::string& name : names) {
        struct stat st {};
        // With AT_SYMLINK_NOFOLLOW a link to a folder counts as a file, so only the link itself is
        // unlinked and nothing outside the tree is entered.
        if (fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            (void)fchmodat(folder_fd, name.c_str(), 0700, 0);
            // The folder's permissions were just widened to 0700, so a folder whose mode forbids
            // listing or removal can still be opened and emptied before it is removed.
            const int inner = openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (inner >= 0) {
                remove_all_at(inner);
                close(inner);
            }
            (void)unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR);
        } else {
            (void)unlinkat(folder_fd, name.c_str(), 0);
        }
    }
}

}  // namespace

std::string make_deep_folder(const std::string& folder, std::size_t path_length, std::size_t name_length) {
    std::string below;
    int at = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t length = folder.size();
    // Each level adds a '/' and a name, and the loop stops once one more byte would not fit. The
    // last name is cut short so the path lands exactly on path_length. With folder "/tmp/x" (6
    // bytes) and path_length 10, the first name is min(200, 3) bytes, "aaa". The length then
    // becomes 10 and the function returns "aaa". Names take their letter from the level, cycling
    // through 'a' to 'z'.
    for (std::size_t level = 0; at >= 0 && length + 1 < path_length; ++level) {
        const std::string name(std::min(name_length, path_length - length - 1), static_cast<char>('a' + level % 26));
        if (mkdirat(at, name.c_str(), 0755) != 0) throw std::runtime_error("cannot make a deep folder");
        const int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(at);
        at = next;
        below += (below.empty() ? "" : "/") + name;
        length += 1 + name.size();
    }
    if (at >= 0) close(at);
    return below;
}

bytes read_deep(const std::string& folder, const std::string& below) {
    const place p = place_of(folder, below);
    const int fd = openat(p.folder_fd, p.name.c_str(), O_RDONLY | O_CLOEXEC);
    close(p.folder_fd);
    if (fd < 0) throw std::runtime_error("cannot read " + p.name);
    bytes data;
    unsigned char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) data.insert(data.end(), buffer, buffer + n);
    close(fd);
    return data;
}

void write_deep(const std::string& folder, const std::string& below, const bytes& data) {
    const place p = place_of(folder, below);
    const int fd = openat(p.folder_fd, p.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    close(p.folder_fd);
    if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
        throw std::runtime_error("cannot write " + p.name);
    }
    close(fd);
}

void make_folder_deep(const std::string& folder, const std::string& below) {
    const place p = place_of(folder, below);
    const int made = mkdirat(p.folder_fd, p.name.c_str(), 0755);
    close(p.folder_fd);
    if (made != 0) throw std::runtime_error("cannot make " + p.name);
}

void remove_below(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    remove_all_at(fd);
    close(fd);
}

}  // namespace test_support
