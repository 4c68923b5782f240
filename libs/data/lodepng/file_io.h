// Whole-file reading and writing for every image path. Reading takes regular files only and
// treats a short read as a failure, so a caller never works on part of a file; the file a worker
// optimises is read through the descriptor the dispatcher opened for it (platform::open_input),
// never through its name again. Writing is the one place where a user's file is replaced: it
// goes through the platform's atomic replacement (temporary file in the same folder, checked
// writes, flush to disk, owner, mode and attributes kept, rename), so a failed write leaves the
// old file exactly as it was. Nothing here prints or throws.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace lodepng {

using read_status = platform::read_status;

// Replaces `buffer` by the whole content of the regular file `path`. On any failure `buffer`
// is left empty.
[[nodiscard]] read_status read_whole_file(std::vector<unsigned char>& buffer, const std::string& path);

// Replaces the content of `path` by `buffer` atomically (see platform::replace_file: the
// worker's input is replaced where it was opened; elsewhere a symbolic link stays a link and the
// file it points to is replaced). A target that exists but is not a regular file is refused with
// `open_failed` and left alone. On any failure the old file keeps its bytes.
[[nodiscard]] platform::write_status write_whole_file(const std::vector<unsigned char>& buffer,
                                                      const std::string& path);

}  // namespace lodepng
