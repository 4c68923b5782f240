// What the run memory tells a list's rows: which get an engine process, what each row's run
// found and left, and what became of its file, over a fake engine of plain calls.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/run_memory.h"
#include "tests/frontend/file_changes.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

using lumra::file_verdict;
using lumra::row_run;
using lumra::run_memory;
using test_support::temp_folder;

// An engine process over `paths`, treating each file as the window tests' fake engine does: a
// missing or read-only file is refused (left alone, code 1), a name holding "broken" fails (left
// alone, code 2, which wins over 1), any other file is halved in place.
int engine(const std::vector<std::string>& paths) {
    int code = 0;
    for (const std::string& path : paths) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || (st.st_mode & S_IWUSR) == 0) {
            if (code == 0) code = 1;
        } else if (path.find("broken") != std::string::npos) {
            code = 2;
        } else {
            EXPECT_EQ(truncate(path.c_str(), st.st_size / 2), 0) << path;
        }
    }
    return code;
}

// One batch over the rows of `paths`, as the window runs it: the memory's plan, one process
// over the rows that get it, the memory's finish. The rows of the batch, cut where it cut them.
std::vector<row_run> run_batch(run_memory& memory, const std::vector<std::string>& paths) {
    std::vector<row_run> rows = memory.plan(paths);
    const std::vector<std::string> processed = run_memory::process_paths(rows);
    const int result = processed.empty() ? 0 : engine(processed);
    memory.finish(rows, result, [](const std::string& path) { return engine({path}); });
    return rows;
}

TEST(frontend_run_memory, a_row_runs_again_only_when_its_file_changed_since_its_run) {
    for (const frontend_test::file_change& c : frontend_test::file_changes()) {
        SCOPED_TRACE(c.name);
        temp_folder dir;
        const std::string path = dir / "a.png";
        test_support::write_file(path, std::string(1000, 'x'));
        frontend_test::back_up(path, dir / "backup.png");
        run_memory memory;
        const std::vector<row_run> first = run_batch(memory, {path});
        ASSERT_EQ(first.size(), 1u);
        EXPECT_TRUE(first[0].runs);
        EXPECT_EQ(first[0].size_before, 1000u);
        EXPECT_EQ(first[0].size_after, 500u);
        c.change(path, dir / "backup.png");
        const std::uint32_t changed = lumra::file_size_of(path);

        const std::vector<row_run> later = run_batch(memory, {path});
        ASSERT_EQ(later.size(), 1u);
        EXPECT_EQ(later[0].runs, c.runs_again);
        EXPECT_EQ(later[0].size_before, changed);
        EXPECT_EQ(later[0].size_after, c.runs_again ? changed / 2 : changed);
        EXPECT_EQ(later[0].verdict, file_verdict::done);

        memory.clear();
        EXPECT_TRUE(memory.plan({path})[0].runs) << "after a clear";
    }
}

TEST(frontend_run_memory, a_file_gone_since_its_run_is_sent_again) {
    // The engine tells what became of a file that cannot be read.
    temp_folder dir;
    const std::string path = dir / "a.png";
    test_support::write_file(path, std::string(1000, 'x'));
    run_memory memory;
    (void)run_batch(memory, {path});
    ASSERT_EQ(unlink(path.c_str()), 0);
    const std::vector<row_run> later = run_batch(memory, {path});
    ASSERT_EQ(later.size(), 1u);
    EXPECT_TRUE(later[0].runs);
    EXPECT_EQ(later[0].size_before, 0u);
    EXPECT_EQ(later[0].size_after, 0u);
}

}  // namespace
