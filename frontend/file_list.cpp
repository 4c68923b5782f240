/*
 * Filters paths by extension, reads file status for sizes, identities and states, and walks
 * dropped paths. walk_path builds one folder_walk whose visit recurses through folders. It adds
 * each listed file once by device and inode and enters each folder once, so one walk shares its
 * two sets across the whole tree.
 */
#include "frontend/file_list.h"

#include <cctype>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "platform/files.h"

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
    platform::path_status st = platform::status_of(path.c_str());
    if (st.kind != platform::path_kind::file) return 0;
    return static_cast<std::uint32_t>(st.size);
}

bool file_exists(const std::string& path) {
    return platform::status_of(path.c_str()).kind == platform::path_kind::file;
}

file_identity identity_of(const std::string& path) {
    platform::path_status st = platform::status_of(path.c_str());
    // Only a missing path falls back to its bytes; a folder or another kind of entry still gets a
    // device and inode.
    if (st.kind == platform::path_kind::missing) return {false, 0, 0, path};
    return {true, st.device, st.inode, std::string()};
}

std::optional<file_state> state_of(const std::string& path) {
    platform::path_status st = platform::status_of(path.c_str());
    if (st.kind != platform::path_kind::file) return std::nullopt;
    return file_state {st.device, st.inode, st.size, st.modified_seconds, st.modified_nanoseconds};
}

namespace {

// One walk: the files and folders already met, by identity, so that hard links, links to files
// and mount points that show a folder twice list nothing twice and cannot loop.
class folder_walk {
public:
    explicit folder_walk(const std::function<void(const std::string&)>& add) : add_(add) {}

    void visit(const std::string& path, bool top) {
        platform::path_status st = platform::status_of(path.c_str());
        if (st.kind == platform::path_kind::file) {
            // A file reached under a second name is skipped, so the first name met is the one
            // added.
            if (listed_extension(path) && seen_.insert({st.device, st.inode}).second) add_(path);
            return;
        }
        // Links to folders below the top are skipped; a link to a file has already passed the
        // check above as a file.
        if (st.kind != platform::path_kind::folder || (st.link && !top)) return;
        // Folders have a set of their own, apart from files, so a folder reached twice through a
        // mount point is walked once.
        if (!walked_.insert({st.device, st.inode}).second) return;
        std::vector<std::string> names;
        if (!platform::list_folder(path.c_str(), names)) return;
        std::string prefix = path;
        if (prefix.empty() || prefix.back() != '/') prefix += '/';
        for (const std::string& name : names) visit(prefix + name, false);
    }

private:
    using identity = std::pair<std::uint64_t, std::uint64_t>;
    const std::function<void(const std::string&)>& add_;
    std::set<identity> seen_;
    std::set<identity> walked_;
};

}  // namespace

void walk_path(const std::string& path, const std::function<void(const std::string&)>& add) {
    folder_walk walk(add);
    walk.visit(path, true);
}

}  // namespace lumra
