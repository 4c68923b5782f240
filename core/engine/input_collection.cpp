#include "core/engine/input_collection.h"

#include <boost/filesystem.hpp>

#include "platform/platform.h"

namespace fs = boost::filesystem;

namespace {

// The entry itself, never what a link leads to. An entry whose whole path is longer than the
// system takes is looked at relative to its folder instead.
bool is_folder(const fs::directory_entry& entry) {
    boost::system::error_code ec;
    const fs::file_status own = entry.symlink_status(ec);
    if (!ec) return fs::is_directory(own);
    return platform::folder_entry_kind(entry.path().parent_path().c_str(), entry.path().filename().c_str()) ==
           platform::entry_kind::folder;
}

// Depth first, each sub-folder's entries right after the sub-folder, in the order the file
// system lists them. One listing open per level, kept on a stack of our own: a deep tree costs
// no recursion. A folder that cannot be listed, or stops listing part-way, is told apart from an
// empty one, so that the run can say that something was left out.
void walk_folder(const std::string& folder, input_list& list) {
    const std::size_t named_length = folder.size();
    std::vector<fs::directory_iterator> levels;
    boost::system::error_code ec;
    levels.emplace_back(fs::path(folder), ec);
    if (ec) {
        list.entry_skipped = true;
        return;
    }
    const fs::directory_iterator end;
    while (!levels.empty()) {
        fs::directory_iterator& at = levels.back();
        if (at == end) {
            levels.pop_back();
            continue;
        }
        const fs::path entry = at->path();
        const bool descend = is_folder(*at);
        list.files.push_back(entry.string());
        list.named_lengths.push_back(named_length);
        ++list.folder_entry_count;
        at.increment(ec);
        if (ec) {
            list.entry_skipped = true;
            levels.pop_back();
        }
        if (descend) {
            fs::directory_iterator inner(entry, ec);
            if (ec) {
                list.entry_skipped = true;
            } else {
                levels.push_back(std::move(inner));
            }
        }
    }
}

}  // namespace

input_list collect_inputs(const std::vector<std::string>& paths) {
    input_list list;
    for (const std::string& path : paths) {
        boost::system::error_code ec;
        fs::file_status status = fs::status(fs::path(path), ec);
        if (!ec && fs::is_regular_file(status)) {
            list.files.push_back(path);
            list.named_lengths.push_back(path.size());
        } else if (!ec && fs::is_directory(status)) {
            walk_folder(path, list);
        } else {
            list.bad_path_seen = true;
        }
    }
    return list;
}

std::uint8_t image_threads_for_run(std::uint8_t image_threads, std::uint32_t file_argument_count,
                                   std::uint32_t folder_entry_count) {
    return (file_argument_count > 1 || folder_entry_count > 1) ? 1 : image_threads;
}
