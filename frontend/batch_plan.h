// How many rows one engine process gets: many small files share one engine start, large files
// and the higher effort levels get smaller batches, so that a pause never waits long.
#pragma once

#include <cstdint>

namespace lumra {

// The batch size for a list of `row_count` grid rows (header row included) whose planning sum
// is `planning_total_bytes`, at PNG list index `png_level` and JPEG list index `jpeg_level`.
[[nodiscard]] std::uint32_t batch_size(std::uint64_t planning_total_bytes, std::uint32_t row_count, int png_level,
                                       int jpeg_level);

}  // namespace lumra
