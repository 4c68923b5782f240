#include "core/engine/input_collection.h"

#include <boost/filesystem.hpp>

namespace fs = boost::filesystem;

namespace {

void walk_folder(const fs::path& folder, input_list& list) {
    boost::system::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    const fs::recursive_directory_iterator end;
    while (it != end) {
        list.files.push_back(it->path().string());
        ++list.folder_entry_count;
        it.increment(ec);
        if (ec) {
            // An entry that cannot be read ends only its own folder's listing.
            ec.clear();
            if (it == end) break;
            it.pop(ec);
            if (ec) break;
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
        } else if (!ec && fs::is_directory(status)) {
            walk_folder(fs::path(path), list);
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
