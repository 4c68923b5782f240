#include "frontend/run_memory.h"

#include "frontend/batch_plan.h"
#include "frontend/engine_runner.h"

namespace lumra {

file_verdict verdict_of(std::uint32_t size_before, std::uint32_t size_after, int own_result) {
    const bool unchanged = size_after != 0 && size_after == size_before;
    if (unchanged && engine_failed(own_result)) return file_verdict::failed;
    if (unchanged && engine_refused(own_result)) return file_verdict::refused;
    return file_verdict::done;
}

std::vector<row_run> run_memory::plan(const std::vector<std::string>& paths) const {
    std::vector<planned_row> planned;
    std::vector<row_run> rows;
    for (const std::string& path : paths) {
        row_run row;
        row.path = path;
        row.started = state_of(path);
        row.runs = needs_run(row.started);
        planned.push_back({identity_of(path), row.runs});
        rows.push_back(std::move(row));
    }
    rows.resize(batch_length(planned));
    // The sizes the rows start from, read last so that no row's size is older than its plan.
    for (row_run& row : rows) row.size_before = file_size_of(row.path);
    return rows;
}

std::vector<std::string> run_memory::process_paths(const std::vector<row_run>& rows) {
    std::vector<std::string> paths;
    for (const row_run& row : rows) {
        if (row.runs) paths.push_back(row.path);
    }
    return paths;
}

void run_memory::finish(std::vector<row_run>& rows, int result, const std::function<int(const std::string&)>& run_alone) {
    const std::size_t processed = process_paths(rows).size();
    // Only files that did not shrink run twice, so no work that was done is repeated; a file
    // that shrank was rewritten and is done. Rows that got no process are not among them: their
    // files were run by earlier rows.
    const bool in_doubt = processed > 1 && batch_result_in_doubt(result);
    for (row_run& row : rows) {
        if (!row.runs) {
            // As its file stands: one size before and after, saving nothing.
            row.size_after = row.size_before;
            row.verdict = file_verdict::done;
            continue;
        }
        int own = result;
        if (in_doubt) {
            const std::uint32_t now = file_size_of(row.path);
            own = now == 0 || now != row.size_before ? 0 : run_alone(row.path);
        }
        row.size_after = file_size_of(row.path);
        row.verdict = verdict_of(row.size_before, row.size_after, own);
    }
    // Only the state a run left counts as run. The state it started from is the original's,
    // which a restore from a backup brings back exactly (the inode the engine freed is often
    // taken again, and a copy keeps its size and time): a row of a file in it must run again.
    for (const row_run& row : rows) {
        if (!row.runs) continue;
        if (auto left = state_of(row.path)) states_.insert(*left);
    }
}

}  // namespace lumra
