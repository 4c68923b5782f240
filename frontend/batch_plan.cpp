#include "frontend/batch_plan.h"

#include <algorithm>
#include <array>
#include <set>

namespace lumra {
namespace {

// Average file size bands, smallest first: below `below` bytes a batch holds `rows` rows.
// The 24 KiB band holds fewer rows than the next one; that dip is kept as the users know it.
struct band {
    std::uint64_t below;
    std::uint32_t rows;
};
constexpr std::array<band, 7> bands = {{
    {2048, 128}, {4096, 112}, {8192, 96}, {16384, 80}, {24576, 64}, {32768, 18}, {40960, 24},
}};
constexpr std::uint32_t largest_files_rows = 16;

// Caps by effort: any raised level, a high level, and the slowest PNG level.
constexpr std::uint32_t raised_level_cap = 96;
constexpr std::uint32_t high_level_cap = 64;
constexpr int extreme_png_level = 3;
constexpr std::uint32_t extreme_cap = 16;

}  // namespace

std::uint32_t batch_size(std::uint64_t planning_total_bytes, std::uint32_t row_count, int png_level, int jpeg_level) {
    if (row_count == 0) return 1;
    std::uint64_t average = planning_total_bytes / row_count;
    std::uint32_t b = largest_files_rows;
    for (const band& entry : bands) {
        if (average < entry.below) {
            b = entry.rows;
            break;
        }
    }
    if (b > row_count) b = row_count / 2;
    if (png_level >= 1 || jpeg_level >= 1) b = std::min(b, raised_level_cap);
    if (png_level >= 2 || jpeg_level >= 2) b = std::min(b, high_level_cap);
    if (png_level == extreme_png_level && b >= extreme_cap) b = extreme_cap;
    // A batch of no rows would never advance the run.
    return std::max<std::uint32_t>(b, 1);
}

std::size_t batch_length(const std::vector<planned_row>& rows) {
    std::set<file_identity> held;
    std::size_t n = 0;
    for (; n < rows.size(); ++n) {
        if (rows[n].runs && !held.insert(rows[n].file).second) break;
    }
    return n;
}

}  // namespace lumra
