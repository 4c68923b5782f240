// What the run memory tells a list's rows: which get an engine process, what each row's run
// found and left, and what became of its file, over a fake engine of plain calls.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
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

// An engine process over `paths`, treating each file as the engine would: a missing or
// read-only file is refused (left alone, code 1), a file with a second hard link fails (left
// alone, code 2, which wins over 1), any other file is halved in place.
int engine(const std::vector<std::string>& paths) {
    int code = 0;
    for (const std::string& path : paths) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || (st.st_mode & S_IWUSR) == 0) {
            if (code == 0) code = 1;
        } else if (st.st_nlink > 1) {
            code = 2;
        } else {
            EXPECT_EQ(truncate(path.c_str(), st.st_size / 2), 0) << path;
        }
    }
    return code;
}

// An engine process that halves each file as the real engine writes one, a new file in its
// place, and leaves the file it replaced at the path followed by ".old": the inode the run
// freed is at hand for a file made later, as the file system may give it out again.
int replacing_engine(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        const std::size_t size = test_support::read_file(path).size();
        EXPECT_EQ(rename(path.c_str(), (path + ".old").c_str()), 0) << path;
        test_support::write_file(path, std::string(size / 2, 'x'));
    }
    return 0;
}

using engine_process = std::function<int(const std::vector<std::string>&)>;

// One batch over the rows of `paths`, as the window runs it: the memory's plan, one process
// over the rows that get it, the memory's finish. The rows of the batch, cut where it cut them.
std::vector<row_run> run_batch(run_memory& memory, const std::vector<std::string>& paths,
                               const engine_process& process = engine) {
    std::vector<row_run> rows = memory.plan(paths);
    const std::vector<std::string> processed = run_memory::process_paths(rows);
    const int result = processed.empty() ? 0 : process(processed);
    memory.finish(rows, result, [&process](const std::string& path) { return process({path}); });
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
        // The totals save what the two runs saved, each from the size it started from to the
        // size it left; the file's size counts again only when the later row starts from
        // another size than the first run left (restored, or edited to another size).
        const std::uint64_t saved = (1000u - 500u) + (changed - later[0].size_after);
        EXPECT_EQ(memory.bytes_before(), 1000u + (changed != 500u ? changed : 0u));
        EXPECT_EQ(memory.bytes_before() - memory.bytes_after(), saved);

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

// A file made after a run on the inode that the run's new file freed is a file of its own: it
// runs, and the totals count both files, each once. The file the run left, listed again, is
// still the one it was.
TEST(frontend_run_memory, a_file_made_on_an_inode_a_run_freed_is_another_file) {
    temp_folder dir;
    const std::string a = dir / "a.png";
    const std::string c = dir / "c.png";
    test_support::write_file(a, std::string(1000, 'x'));
    const lumra::file_identity first = lumra::identity_of(a);
    run_memory memory;
    (void)run_batch(memory, {a}, replacing_engine);
    ASSERT_EQ(rename((a + ".old").c_str(), c.c_str()), 0);
    test_support::write_file(c, std::string(3000, 'z'));  // written in place: a's first inode
    ASSERT_TRUE(lumra::identity_of(c) == first);

    std::vector<row_run> rows = run_batch(memory, {c}, replacing_engine);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].runs);
    EXPECT_EQ(rows[0].size_after, 1500u);
    EXPECT_EQ(memory.bytes_before(), 4000u);
    EXPECT_EQ(memory.bytes_after(), 2000u);

    rows = run_batch(memory, {a, c}, replacing_engine);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].runs);
    EXPECT_FALSE(rows[1].runs);
    EXPECT_EQ(memory.bytes_before(), 4000u);
    EXPECT_EQ(memory.bytes_after(), 2000u);
}

// Lists that name files more than once, run in batches as the window runs them, in a folder
// holding "a.png" (1,000 bytes), "b.jpg" (2,000), "link.png" (a link to a.png), "c.png" (3,000)
// with its hard link "hard.png" (the engine fails it) and "sub"; "gone.png" does not exist.
// Nothing changes a file between its rows, so the totals count each file's size once, and its
// saving as its runs'.
struct totals_case {
    const char* name;
    std::vector<const char*> rows;
    std::size_t batch_rows;
    std::uint64_t original;
    std::uint64_t optimized;
};

TEST(frontend_run_memory, totals_count_each_file_once) {
    const totals_case cases[] = {
        {"two files three times each", {"a.png", "a.png", "a.png", "b.jpg", "b.jpg", "b.jpg"}, 3, 3000, 1500},
        {"a link and a path through a folder beside the file",
         {"link.png", "a.png", "sub/../a.png", "b.jpg", "link.png"}, 2, 3000, 1500},
        {"two names of a file the engine fails", {"c.png", "hard.png", "a.png", "c.png"}, 3, 4000, 3500},
        {"a file that is not there, twice", {"gone.png", "a.png", "gone.png"}, 3, 1000, 500},
    };
    for (const totals_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder dir;
        test_support::write_file(dir / "a.png", std::string(1000, 'x'));
        test_support::write_file(dir / "b.jpg", std::string(2000, 'x'));
        test_support::write_file(dir / "c.png", std::string(3000, 'x'));
        ASSERT_EQ(symlink((dir / "a.png").c_str(), (dir / "link.png").c_str()), 0);
        ASSERT_EQ(link((dir / "c.png").c_str(), (dir / "hard.png").c_str()), 0);
        ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
        std::vector<std::string> paths;
        for (const char* name : c.rows) paths.push_back(dir / name);
        run_memory memory;
        for (std::size_t first = 0; first < paths.size();) {
            const std::size_t reach = std::min(paths.size(), first + c.batch_rows);
            first += run_batch(memory, {paths.begin() + first, paths.begin() + reach}).size();
        }
        EXPECT_EQ(memory.bytes_before(), c.original);
        EXPECT_EQ(memory.bytes_after(), c.optimized);
    }
}

// A file whose run refused or failed it, listed again: that run left it as it was, so its
// later rows run it again, also before anything changed; once the cause is gone it is
// optimised, and the memory counts each file once, by the verdict of its last run.
struct verdict_case {
    const char* name;
    std::function<void(const std::string& path)> spoil;  // before the first run
    std::function<void(const std::string& path)> mend;   // before the third
    file_verdict verdict;                                // of the first two runs
};

TEST(frontend_run_memory, refused_and_failed_files_run_again) {
    const verdict_case cases[] = {
        {"optimised", [](const std::string&) {}, [](const std::string&) {}, file_verdict::done},
        {"read-only, then writable", [](const std::string& p) { ASSERT_EQ(chmod(p.c_str(), 0444), 0); },
         [](const std::string& p) { ASSERT_EQ(chmod(p.c_str(), 0644), 0); }, file_verdict::refused},
        {"a second hard link, then removed", [](const std::string& p) { ASSERT_EQ(link(p.c_str(), (p + ".2").c_str()), 0); },
         [](const std::string& p) { ASSERT_EQ(unlink((p + ".2").c_str()), 0); }, file_verdict::failed},
    };
    for (const verdict_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder dir;
        const std::string path = dir / "a.png";
        const std::string other = dir / "b.png";
        test_support::write_file(path, std::string(1000, 'x'));
        test_support::write_file(other, std::string(1000, 'x'));
        c.spoil(path);
        const bool spoilt = c.verdict != file_verdict::done;
        run_memory memory;
        auto counts = [&] { return std::pair(memory.failed_files(), memory.refused_files()); };
        const auto spoilt_counts = std::pair<std::uint32_t, std::uint32_t>(c.verdict == file_verdict::failed,
                                                                          c.verdict == file_verdict::refused);
        // In one batch beside another file: its code tells of the spoilt file without saying
        // whose, and each file it left unchanged is run alone.
        std::vector<row_run> rows = run_batch(memory, {path, other});
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].verdict, c.verdict);
        EXPECT_EQ(rows[0].size_after, spoilt ? 1000u : 500u);
        EXPECT_EQ(rows[1].verdict, file_verdict::done);
        EXPECT_EQ(counts(), spoilt_counts);

        rows = run_batch(memory, {path});
        EXPECT_EQ(rows[0].runs, spoilt);
        EXPECT_EQ(rows[0].verdict, c.verdict);
        EXPECT_EQ(counts(), spoilt_counts) << "counted once";

        c.mend(path);
        rows = run_batch(memory, {path});
        EXPECT_EQ(rows[0].runs, spoilt);
        EXPECT_EQ(rows[0].size_after, 500u);
        EXPECT_EQ(rows[0].verdict, file_verdict::done);
        EXPECT_EQ(counts(), std::pair(0u, 0u));
        EXPECT_FALSE(memory.plan({path})[0].runs) << "as its successful run left it";
        EXPECT_EQ(memory.bytes_before(), 2000u);
        EXPECT_EQ(memory.bytes_after(), 1000u);
    }
}

}  // namespace
