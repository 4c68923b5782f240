// Folders nested so deep that their paths are longer than the system takes in one call
// (4,096 bytes), made, read and removed one folder at a time, as no single path call can.
#pragma once

#include <cstddef>
#include <string>

#include "tests/support/file_bytes.h"

namespace test_support {

// Makes folders below `folder`, each `name_length` bytes long except the last, until the path
// of the deepest is exactly `path_length` bytes long (at least `folder` + 2). Returns that
// folder's path below `folder`, without a trailing '/'.
[[nodiscard]] std::string make_deep_folder(const std::string& folder, std::size_t path_length,
                                           std::size_t name_length = 200);

// Whole-file reading and writing at `below`, a file's path relative to `folder`.
[[nodiscard]] bytes read_deep(const std::string& folder, const std::string& below);
void write_deep(const std::string& folder, const std::string& below, const bytes& data);

// Makes the folder `below` names relative to `folder` (its parent must exist).
void make_folder_deep(const std::string& folder, const std::string& below);

// Removes everything below `folder` (not `folder` itself), however deep.
void remove_below(const std::string& folder);

}  // namespace test_support
