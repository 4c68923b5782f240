// What the POSIX files of the platform layer share among themselves, and nobody else uses.
#pragma once

#include <string>

namespace platform::detail {

// The exchange folder's path, without creating anything: $LOCALAPPDATA, else our folder under
// the XDG state home. Empty when there is none.
[[nodiscard]] std::string exchange_folder_name();

}  // namespace platform::detail
