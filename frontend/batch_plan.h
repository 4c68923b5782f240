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

// How many of `files` (the rows from a batch's first on, at most a batch size of them) the
// batch takes: it ends before the first file that it holds already, and that row starts the next
// batch. A file listed twice and run by one process would be rewritten there twice, while both
// rows read their sizes before and after around the whole process: each would show the whole
// saving, and the totals would count it once per row. Run by the next process, the row's run
// starts from what the earlier row's run left, and its sizes are its own. 1 at least when
// `files` is not empty.
[[nodiscard]] std::size_t batch_length(const std::vector<file_identity>& files);

}  // namespace lumra
