/*
 * `entropy_weight` computes T(n), and a function-local static `increment_table` fills E[n] =
 * T(n+1) - T(n) in its constructor on first use.
 */
#include "lodepng/filter_tables.h"

#include <bit>

namespace lodepng {

namespace {

struct increment_table {
    std::uint64_t entries[entropy_increment_entries];
    increment_table() {
        for (std::uint64_t n = 0; n < entropy_increment_entries; ++n) entries[n] = entropy_weight(n + 1) - entropy_weight(n);
    }
};

}  // namespace

std::uint64_t entropy_weight(std::uint64_t n) {
    if (n == 0) return 0;
    // For n = 5, k = 2, so T(5) = 5 * 2 + 2 * (5 - 4) = 12.
    unsigned k = static_cast<unsigned>(std::bit_width(n)) - 1;
    return n * k + 2 * (n - (std::uint64_t{1} << k));
}

const std::uint64_t* entropy_increment_table() {
    // Built in place in static storage: no 512 KiB temporary on the caller's stack.
    static const increment_table table;
    return table.entries;
}

std::uint64_t entropy_increment(std::uint64_t n) {
    // Counts beyond the table fall back to computing the difference directly.
    if (n < entropy_increment_entries) return entropy_increment_table()[n];
    return entropy_weight(n + 1) - entropy_weight(n);
}

}  // namespace lodepng
