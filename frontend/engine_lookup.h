// Where the desktop program finds its engine: "core" beside the program as installed, or in
// the build tree's folder of its own. A file there that this process cannot execute is no
// engine, since no run over it could work. Reads the file system only; starts nothing.
#pragma once

#include <string>

namespace lumra {

enum class engine_presence { found, missing, not_executable };

struct engine_location {
    engine_presence presence = engine_presence::missing;
    // The engine found; else the file that cannot be executed, or where the engine belongs.
    std::string path;
};

// The engine for a program in `folder` (with its trailing '/').
[[nodiscard]] engine_location locate_engine(const std::string& folder);

}  // namespace lumra
