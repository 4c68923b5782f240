// The level table: one row per effective level 2..9. Lower levels trade the splitter's and the
// writer's searches for speed; the highest rows add the repeat-code search of tree headers and
// the fixed-code second parse of blocks with few symbols.
#include "zopfli/options.h"

#include <algorithm>
#include <array>

namespace {

struct level_row {
    std::int32_t tree_mode;
    std::int32_t min_split_length;
    std::int32_t alt_parse_symbol_limit;
    std::int32_t min_optimal_length;
    std::int32_t min_split_symbols;
    std::int32_t split_probe_points;
    std::int32_t literal_refine_rounds;
    std::int32_t lazy_match_limit;
    std::int32_t exact_tree_each_round;
    bool thread_stats;  // statistics may travel between sub-blocks when one thread is asked for
};

constexpr int lowest_level = 2;
constexpr int highest_level = 9;
// Levels at or above this reuse the row of the highest level and take the level as the
// iteration count.
constexpr std::uint32_t iterations_from_level = 10;
// Levels are read modulo this; the digits above carry nothing for the encoder.
constexpr std::uint32_t level_modulus = 10000;
// The only mode of cost adjustments and master-block size the encoder has.
constexpr std::int32_t tuned_mode = 1;
// Bounds of the fields the rows fill, for records not filled by zopfli_init_options.
constexpr std::int32_t highest_tree_mode = 2;
constexpr std::int32_t coarse_probe_points = 3;
constexpr std::int32_t fine_probe_points = 9;
constexpr std::int32_t shortest_lazy_limit = 3;
constexpr std::int32_t longest_lazy_limit = 258;

// Indexed by level - lowest_level.
constexpr std::array<level_row, highest_level - lowest_level + 1> level_rows = {{
    //  tree  split_len  alt   min_opt  split_syms  probes  refine  lazy  exact  stats
    {0, 800, 0, 80, 100, 3, 1, 258, 0, false},        // 2 (and 0, 1)
    {1, 2000, 0, 180, 512, 3, 1001, 50, 0, false},    // 3
    {1, 2000, 0, 180, 512, 3, 1001, 258, 0, false},   // 4
    {1, 1300, 800, 80, 200, 3, 1001, 258, 1, false},  // 5
    {1, 1300, 800, 80, 200, 9, 1001, 258, 1, false},  // 6
    {1, 800, 0, 80, 100, 9, 1001, 258, 1, true},      // 7
    {1, 800, 2000, 80, 120, 9, 1001, 258, 1, true},   // 8
    {2, 800, 3000, 80, 100, 9, 1001, 258, 1, true},   // 9 and above
}};

}  // namespace

void zopfli_init_options(Zopflioptions* options, std::uint32_t level, std::uint32_t threads,
                         std::int32_t mode_flag, std::int32_t iterations,
                         std::uint8_t ignore_prior_stats) {
    const std::uint32_t l = level % level_modulus;
    std::uint32_t row_level = l;
    if (row_level < lowest_level) row_level = lowest_level;
    if (row_level > highest_level) row_level = highest_level;
    const level_row& row = level_rows[row_level - lowest_level];

    options->iterations = l >= iterations_from_level ? static_cast<std::int32_t>(l) : std::max(iterations, 1);
    options->min_optimal_length = row.min_optimal_length;
    options->alt_parse_symbol_limit = row.alt_parse_symbol_limit;
    options->min_split_length = row.min_split_length;
    options->min_split_symbols = row.min_split_symbols;
    options->split_probe_points = row.split_probe_points;
    options->tree_mode = row.tree_mode;
    options->use_thread_stats = row.thread_stats && threads <= 1 ? 1 : 0;
    options->threads = static_cast<std::int32_t>(std::min<std::uint32_t>(threads, INT32_MAX));
    options->mode_flag = mode_flag;
    options->literal_refine_rounds = row.literal_refine_rounds;
    options->lazy_match_limit = row.lazy_match_limit;
    options->exact_tree_each_round = row.exact_tree_each_round;
    options->ignore_prior_stats = ignore_prior_stats;
    options->size_limit = 0;
}

bool zopfli_options_valid(const Zopflioptions& o) {
    return o.mode_flag == tuned_mode && o.min_optimal_length >= 0 &&
           o.alt_parse_symbol_limit >= 0 && o.min_split_length >= 0 && o.min_split_symbols >= 1 &&
           (o.split_probe_points == coarse_probe_points || o.split_probe_points == fine_probe_points) &&
           o.tree_mode >= 0 && o.tree_mode <= highest_tree_mode && o.threads >= 0 && o.literal_refine_rounds >= 1 &&
           o.lazy_match_limit >= shortest_lazy_limit && o.lazy_match_limit <= longest_lazy_limit;
}
