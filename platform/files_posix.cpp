/*
 * Answers path questions with stat, lstat, readdir, access and unlink. `status_of` uses lstat to
 * see whether the path is a link, then stat to describe the object it leads to. Any failure gives
 * the missing kind with zero fields.
 */
#include "platform/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace platform {

path_status status_of(const char* path) {
    path_status out;
    struct stat own {};
    if (lstat(path, &own) != 0) return out;
    out.link = S_ISLNK(own.st_mode);
    struct stat st = own;
    if (out.link && stat(path, &st) != 0) return out;  // a dangling link is missing
    out.device = static_cast<std::uint64_t>(st.st_dev);
    out.inode = static_cast<std::uint64_t>(st.st_ino);
    out.modified_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    out.modified_nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    // Only a regular file reports a size; folders and other kinds keep 0.
    if (S_ISREG(st.st_mode)) {
        out.kind = path_kind::file;
        out.size = static_cast<std::uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
        out.kind = path_kind::folder;
    } else {
        out.kind = path_kind::other;
    }
    return out;
}

bool list_folder(const char* path, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = opendir(path);
    if (dir == nullptr) return false;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return true;
}

bool is_executable_file(const char* path) {
    struct stat st {};
    // stat follows links, so a link to a regular executable file counts; access then checks
    // execute permission.
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

bool remove_file(const char* path) {
    struct stat st {};
    // lstat, so a link is removed as itself even when it leads to a folder; a real folder is
    // refused.
    if (lstat(path, &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return unlink(path) == 0;
}

}  // namespace platform
