// What the runs of a list did to its files, and so what the next rows' runs must do: which rows
// of a batch get its engine process, the sizes each row starts from and ends with, what became
// of each row's file (its own result, learnt by running it alone when the batch's exit code
// leaves it in doubt), and the states that runs left the files in. The engine itself is the
// caller's: the memory reads files and never starts a process; it holds no window.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frontend/file_list.h"

namespace lumra {

// What a row's run made of its file. A file that got smaller was rewritten, whatever the code
// said; one that kept its size is failed or refused (read-only, too small, of no known kind) by
// its own result, and done otherwise (it could not shrink). A file that is gone is none of
// these: its row shows that instead.
enum class file_verdict { done, failed, refused };

[[nodiscard]] file_verdict verdict_of(std::uint32_t size_before, std::uint32_t size_after, int own_result);

// One row of a batch: its path, whether it gets the batch's engine process, and what it found
// and left.
struct row_run {
    std::string path;
    bool runs = true;
    std::uint32_t size_before = 0;
    std::uint32_t size_after = 0;
    file_verdict verdict = file_verdict::done;
    file_identity file;                 // which file the row's path reached as the batch was about to start
    std::optional<file_state> started;  // and its state then
};

// The files that rows of the list have run since the last clear. A later row whose file is
// exactly as an earlier row's successful run left it needs no engine process: run again, a
// lossy setting would encode the picture once more, losing quality at each row for the one
// quality asked for. Any other file runs again: one changed since (edited, or restored from a
// backup), and one that its earlier run refused or failed, which that run left unchanged, so
// that running it again loses nothing. The rows of one file (the same path, or what the same
// file is reached by: a link, a hard link, the file the engine put in its place) count as that
// one file, by the verdict of its last run.
class run_memory {
public:
    // The batch that starts at `paths[0]` (the rows from the batch's first on, at most a batch
    // size of them), read as it is about to start: a file can be replaced, removed or run while
    // earlier batches run. It ends before the first row to run whose file it already gives its
    // process; one row at least when `paths` is not empty.
    [[nodiscard]] std::vector<row_run> plan(const std::vector<std::string>& paths) const;

    // The paths of the rows that get the process, in row order.
    [[nodiscard]] static std::vector<std::string> process_paths(const std::vector<row_run>& rows);

    // The batch's process ended with `result` (0 when no row got one): reads each row's size
    // after, gives it its verdict and remembers what the rows' runs found and left. When the
    // code tells that some file failed or was refused but not which, each file it left
    // unchanged is run alone through `run_alone` (which returns that process's result) to learn
    // its own.
    void finish(std::vector<row_run>& rows, int result, const std::function<int(const std::string&)>& run_alone);

    // The files since the last clear whose last run failed, and those whose last run the engine
    // refused.
    [[nodiscard]] std::uint32_t failed_files() const { return files_with(file_verdict::failed); }
    [[nodiscard]] std::uint32_t refused_files() const { return files_with(file_verdict::refused); }
    // The sizes the rows' runs since the last clear started from and left. A file's saving is
    // what its runs saved, each from the size it started from to the size it left, so the
    // difference of the two is the sum of the rows' savings, the figure the status bar shows.
    // A run that starts from the size the file's last run left goes on from it and adds no size
    // of its own: a file listed several times, or run again after a failure, counts its size
    // once. One that starts from another size (the file was restored from a backup, replaced
    // or edited since) counts that size anew.
    [[nodiscard]] std::uint64_t bytes_before() const { return bytes_before_; }
    [[nodiscard]] std::uint64_t bytes_after() const { return bytes_after_; }

    void clear();

private:
    struct listed_file {
        bool sized = false;  // a row found it
        std::uint32_t last_size = 0;  // as the last row of it left it
        file_verdict verdict = file_verdict::done;
    };
    // Adds a row's sizes to the totals: as a run of its own, or going on from `file`'s last.
    void count_sizes(const row_run& row, listed_file* file);
    // The file a row of this batch reaches: the one its identity or its path was last seen as,
    // else a new one.
    std::size_t file_of(const row_run& row);
    [[nodiscard]] std::uint32_t files_with(file_verdict verdict) const;

    // Whether a row of a file in this state gets an engine process. A file whose state cannot
    // be read (gone, out of reach) always does: the engine tells what became of it.
    [[nodiscard]] bool needs_run(const std::optional<file_state>& file) const {
        return !file || states_.count(*file) == 0;
    }

    std::set<file_state> states_;  // as successful runs left their files
    std::uint64_t bytes_before_ = 0;
    std::uint64_t bytes_after_ = 0;
    std::vector<listed_file> files_;
    std::map<file_identity, std::size_t> file_by_identity_;
    std::map<std::string, std::size_t> file_by_path_;
};

}  // namespace lumra
