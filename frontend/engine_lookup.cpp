#include "frontend/engine_lookup.h"

#include "platform/files.h"

namespace lumra {
namespace {

// Installed, the engine lies beside the front-end; in the build tree, in its own folder.
constexpr const char* engine_candidates[] = {"core", "../core/core"};

}  // namespace

engine_location locate_engine(const std::string& folder) {
    engine_location location {engine_presence::missing, folder + engine_candidates[0]};
    for (const char* candidate : engine_candidates) {
        const std::string path = folder + candidate;
        if (platform::is_executable_file(path.c_str())) return {engine_presence::found, path};
        if (location.presence == engine_presence::missing &&
            platform::status_of(path.c_str()).kind == platform::path_kind::file) {
            location = {engine_presence::not_executable, path};
        }
    }
    return location;
}

}  // namespace lumra
