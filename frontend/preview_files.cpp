/*
 * Removes the preview files from the exchange folder, skipping any file that is absent or has no
 * exchange path.
 */
#include "frontend/preview_files.h"

#include <string>

#include "frontend/file_list.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace lumra {

void delete_preview_files() {
    for (const char* name : {view_file, png_result_file, jpg_result_file}) {
        std::string path = platform::exchange_path(name);
        if (!path.empty() && file_exists(path)) (void)platform::remove_file(path.c_str());
    }
}

}  // namespace lumra
