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
        row.file = identity_of(path);
        row.started = state_of(path);
        row.runs = needs_run(row.started);
        planned.push_back({row.file, row.runs});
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
    // Every file found before the new identities that the runs left are taken in: the engine
    // may give one file of the batch the inode it freed of another.
    std::vector<std::size_t> file(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].started) file[i] = file_of(rows[i]);
    }
    // A run that put a new file in its file's place freed the inode the row started from, which
    // the file system may give to a file made later: that inode names the row's file no more.
    for (const row_run& row : rows) {
        if (row.runs && row.started && identity_of(row.path) != row.file) file_by_identity_.erase(row.file);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const row_run& row = rows[i];
        // A row that found no file tells nothing of one; its sizes still count as the row shows
        // them, so that the totals stay the sum of the rows.
        if (!row.started) {
            count_sizes(row, nullptr);
            continue;
        }
        listed_file& f = files_[file[i]];
        count_sizes(row, &f);
        f.sized = true;
        f.last_size = row.size_after;
        if (!row.runs) continue;
        f.verdict = row.verdict;
        auto left = state_of(row.path);
        if (!left) continue;
        file_by_identity_[identity_of(row.path)] = file[i];
        // Only the state a successful run left counts as run. The state it started from is
        // the original's, which a restore from a backup brings back exactly (the inode the
        // engine freed is often taken again, and a copy keeps its size and time); and a
        // refused or failed file is as it was before its run.
        if (row.verdict == file_verdict::done) states_.insert(*left);
    }
}

std::size_t run_memory::file_of(const row_run& row) {
    std::size_t index = files_.size();
    if (auto known = file_by_identity_.find(row.file); known != file_by_identity_.end()) {
        index = known->second;
    } else if (auto named = file_by_path_.find(row.path); named != file_by_path_.end()) {
        index = named->second;
    } else {
        files_.emplace_back();
    }
    file_by_identity_[row.file] = index;
    file_by_path_[row.path] = index;
    return index;
}

std::uint32_t run_memory::files_with(file_verdict verdict) const {
    std::uint32_t n = 0;
    for (const listed_file& f : files_) n += f.verdict == verdict ? 1 : 0;
    return n;
}

void run_memory::count_sizes(const row_run& row, listed_file* file) {
    if (file != nullptr && file->sized && file->last_size == row.size_before) {
        // The file as its last run left it: that run's size after becomes this one's.
        bytes_after_ = bytes_after_ - file->last_size + row.size_after;
        return;
    }
    bytes_before_ += row.size_before;
    bytes_after_ += row.size_after;
}

void run_memory::clear() {
    states_.clear();
    bytes_before_ = 0;
    bytes_after_ = 0;
    files_.clear();
    file_by_identity_.clear();
    file_by_path_.clear();
}

}  // namespace lumra
