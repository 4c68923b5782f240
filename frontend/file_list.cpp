#include "frontend/file_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>

namespace lumra {

std::string extension_of(const std::string& path) {
    std::size_t dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot);
}

bool listed_extension(const std::string& path) {
    std::string e = extension_of(path);
    for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The filter text holds each extension between blanks, so ".jp" or ".jpg .png" never match.
    return std::strstr(extension_filter, (" " + e + " ").c_str()) != nullptr;
}

std::uint32_t file_size_of(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(st.st_size));
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

void walk(const std::string& path, const std::function<void(const std::string&)>& add, int depth) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
        if (listed_extension(path)) add(path);
        return;
    }
    if (!S_ISDIR(st.st_mode) || depth >= max_walk_depth) return;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return;
    std::string prefix = path;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        walk(prefix + entry->d_name, add, depth + 1);
    }
    closedir(dir);
}

}  // namespace

void walk_path(const std::string& path, const std::function<void(const std::string&)>& add) { walk(path, add, 0); }

}  // namespace lumra
