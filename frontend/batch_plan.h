// How many rows one engine process gets: many small files share one engine start, large files
// and the higher effort levels get smaller batches, so that a pause never waits long; and no
// batch holds one file twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frontend/file_list.h"

namespace lumra {

// The batch size for a list of `row_count` grid rows (header row included) whose planning sum
// is `planning_total_bytes`, at PNG list index `png_level` and JPEG list index `jpeg_level`.
[[nodiscard]] std::uint32_t batch_size(std::uint64_t planning_total_bytes, std::uint32_t row_count, int png_level,
                                       int jpeg_level);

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
