// The zopfli encoder's options record and its rows by level. The record lives on the caller's
// stack for one compression and is read-only to every stage and worker thread.
#pragma once

#include <cstdint>

struct Zopflioptions {
    std::int32_t iterations;             // optimal-parse iterations; 1 selects the single run
    std::int32_t min_optimal_length;     // longer sub-blocks get the statistics-driven parse
    std::int32_t alt_parse_symbol_limit; // below this many symbols a fixed-cost parse is tried too
    std::int32_t min_split_length;       // shorter inputs are neither split nor threaded
    std::int32_t min_split_symbols;      // fewest cheap-parse symbols a split attempt needs
    std::int32_t split_probe_points;     // probes per narrowing step of the split search: 3 or 9
    std::int32_t tree_mode;              // repeat-code search effort of tree headers: 0, 1 or 2
    std::int32_t use_thread_stats;       // 1: carry statistics from sub-block to sub-block
    std::int32_t threads;                // worker threads asked for, 1 or more
    std::int32_t mode_flag;              // selects the tuned cost adjustments; callers pass 1
    std::int32_t literal_refine_rounds;  // steps of the block writer's short-match refinement
    std::int32_t lazy_match_limit;       // the cheap parse takes a match this long at once
    std::int32_t exact_tree_each_round;  // 1: exact header sizes and a code-length search
    std::uint8_t ignore_prior_stats;     // 1: the iterated parse starts from no statistics
    // 0: none. Otherwise the caller wants no output of more than this many bytes (the output's
    // whole size, what it held before the call included): the encoder stops with over_limit
    // where its output is known to pass it, and leaves the output as it was.
    std::uint64_t size_limit;
};

// Fills every field from the level (taken modulo 10,000; 0 and 1 act as 2, above 9 as 9,
// except that from 10 the level is also the iteration count) and the caller's values. An
// iteration count below 1 becomes 1.
void zopfli_init_options(Zopflioptions* options, std::uint32_t level, std::uint32_t threads,
                         std::int32_t mode_flag, std::int32_t iterations,
                         std::uint8_t ignore_prior_stats);

// True when every field lies in the range the encoder supports (as zopfli_init_options fills
// them; only the tuned mode, mode_flag 1, exists). The encoder refuses other records; an
// iteration count below 1 is read as 1.
[[nodiscard]] bool zopfli_options_valid(const Zopflioptions& options);
