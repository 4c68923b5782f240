#include "tests/frontend/file_changes.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include "tests/support/file_bytes.h"

namespace frontend_test {

using test_support::modification_time;
using test_support::set_modification_time;
using test_support::write_file;

void back_up(const std::string& path, const std::string& backup) {
    write_file(backup, test_support::read_file(path));
    set_modification_time(backup, modification_time(path));
}

const std::vector<file_change>& file_changes() {
    static const std::vector<file_change> changes = {
        {"nothing", [](const std::string&, const std::string&) {}, false},
        // The size the run left, and a time a microsecond later: finer than a second, and kept
        // by every file system that keeps more.
        {"edited in place, keeping its size, a microsecond later",
         [](const std::string& p, const std::string&) {
             timespec t = modification_time(p);
             const auto size = test_support::read_file(p).size();
             write_file(p, std::string(size, 'y'));
             t.tv_nsec = (t.tv_nsec + 1000) % 1000000000;
             set_modification_time(p, t);
         },
         true},
        {"edited in place to another size, keeping its time",
         [](const std::string& p, const std::string&) {
             const timespec t = modification_time(p);
             write_file(p, std::string(test_support::read_file(p).size() + 300, 'y'));
             set_modification_time(p, t);
         },
         true},
        {"replaced by another file of the same size and time",
         [](const std::string& p, const std::string&) {
             const timespec t = modification_time(p);
             write_file(p + ".new", std::string(test_support::read_file(p).size(), 'y'));
             ASSERT_EQ(rename((p + ".new").c_str(), p.c_str()), 0);
             set_modification_time(p, t);
         },
         true},
        // The run rewrote the file in place: the backup's bytes and time over it give it back
        // its first inode, size and time, the very state the run started from.
        {"restored from its backup onto its first inode, with its size and time",
         [](const std::string& p, const std::string& backup) {
             write_file(p, test_support::read_file(backup));
             set_modification_time(p, modification_time(backup));
         },
         true},
    };
    return changes;
}

}  // namespace frontend_test
