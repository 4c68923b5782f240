// How many rows one engine process gets: many small files share one engine start, large files
// and the higher effort levels get smaller batches, so that a pause never waits long; no batch
// holds one file twice; and which rows need no process, their file being as an earlier row's
// run left it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "frontend/file_list.h"

namespace lumra {

// The batch size for a list of `row_count` grid rows (header row included) whose planning sum
// is `planning_total_bytes`, at PNG list index `png_level` and JPEG list index `jpeg_level`.
[[nodiscard]] std::uint32_t batch_size(std::uint64_t planning_total_bytes, std::uint32_t row_count, int png_level,
                                       int jpeg_level);

// The files that rows of the list have run since the last clear, in the states each run found
// and left them. A later row whose file stands in one of these states needs no engine process:
// its file holds what an earlier row's run made of it, and run again, a lossy setting would
// encode the picture once more, losing quality at each row for the one quality asked for. A file
// changed since (edited between two runs) is in no recorded state and runs again.
class run_memory {
public:
    // Whether a row of a file in this state gets an engine process. A file whose state cannot
    // be read (gone, out of reach) always does: the engine tells what became of it.
    [[nodiscard]] bool needs_run(const std::optional<file_state>& file) const {
        return !file || states_.count(*file) == 0;
    }
    // A row's run saw its file in this state, at its start or at its end.
    void record(const std::optional<file_state>& file) {
        if (file) states_.insert(*file);
    }
    void clear() { states_.clear(); }

private:
    std::set<file_state> states_;
};

// A row as its batch is planned: its file, and whether it gets the batch's engine process.
struct planned_row {
    file_identity file;
    bool runs = true;
};

// How many of `rows` (the rows from a batch's first on, at most a batch size of them) the batch
// takes: it ends before the first row to run whose file the batch already gives its process, and
// that row starts the next batch. A file listed twice and run by one process would be rewritten
// there twice, while both rows read their sizes before and after around the whole process: each
// would show the whole saving, and the totals would count it once per row. Rows that get no
// process never end a batch. 1 at least when `rows` is not empty.
[[nodiscard]] std::size_t batch_length(const std::vector<planned_row>& rows);

}  // namespace lumra
