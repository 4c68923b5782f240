#include "core/engine/input_collection.h"

#include <optional>
#include <set>
#include <utility>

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
void walk_folder(const std::string& folder, const platform::input_origin& origin, input_list& list,
                 std::set<platform::object_id>& listed) {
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
        // Its own object, never a link's target: a link a walk finds is an entry of its own.
        const std::optional<platform::object_id> object =
            platform::folder_entry_object(entry.parent_path().c_str(), entry.filename().c_str());
        if (!object || listed.insert(*object).second) list.add(entry.string(), origin);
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

// False when opening the entry will fail without a look at the file: it stands for no file.
bool can_be_opened(const platform::input_origin& origin) {
    if (origin.links != platform::input_status::ok) return false;
    return !origin.named_link || origin.target.status == platform::input_status::ok;
}

}  // namespace

void input_list::add(std::string path, const platform::input_origin& origin) {
    if (origins.empty() || !(origins.back() == origin)) origins.push_back(origin);
    files.push_back(std::move(path));
    origin_of.push_back(static_cast<std::uint32_t>(origins.size() - 1));
}

input_list collect_inputs(const std::vector<std::string>& paths) {
    input_list list;
    // Every object listed so far: two workers given one file would both rewrite it, the second
    // over the first one's result (or fail as it finds the file replaced).
    std::set<platform::object_id> listed;
    for (const std::string& path : paths) {
        const platform::named_path named = platform::examine_named_path(path.c_str());
        if (named.kind == platform::entry_kind::file) {
            if (!can_be_opened(named.origin) || listed.insert(named.object).second) list.add(path, named.origin);
        } else if (named.kind == platform::entry_kind::folder) {
            if (named.origin.links != platform::input_status::ok) {
                list.folder_refused = true;
            } else {
                walk_folder(path, named.origin, list, listed);
            }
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
