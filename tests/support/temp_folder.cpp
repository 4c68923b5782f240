/*
 * Creates a uniquely named folder with mkdtemp and deletes it, with everything inside, on
 * destruction.
 */
#include "tests/support/temp_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace test_support {

temp_folder::temp_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dravo-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temp_folder::~temp_folder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ec);
}

}  // namespace test_support
