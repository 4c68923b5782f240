// Changes a listed file may go through after a row's run of it, before a later row of it, and
// whether that later row runs it again: shared by the run memory's test and the window's. The
// run they follow rewrote the file in place, as the fake engines do.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace frontend_test {

struct file_change {
    const char* name;
    // Changes the file at `path`; `backup` is a copy of it as it was listed, with its time.
    std::function<void(const std::string& path, const std::string& backup)> change;
    bool runs_again;
};

[[nodiscard]] const std::vector<file_change>& file_changes();

// A copy of `path` at `backup`, with its modification time (a backup a user keeps).
void back_up(const std::string& path, const std::string& backup);

}  // namespace frontend_test
