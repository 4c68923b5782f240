// The loop, one step per line of why:
//   - a few chosen iterations price symbols by the code lengths of the best statistics, which
//     is what the block will really pay, instead of by entropy;
//   - iteration 1 records every position's match list and later ones replay it, so only the
//     first iteration searches;
//   - each result is measured as the dynamic block it would be, and the smallest is kept;
//   - the next statistics weight the newest parse twice as much as the last one's;
//   - when two iterations in a row cost exactly the same the model is stuck, and the best
//     statistics are shaken.
// The single run (one iteration) parses once with corrected starting statistics.
#include "zopfli/iterated_parse.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "zopfli/block_size.h"
#include "zopfli/block_writer.h"
#include "zopfli/code_lengths.h"
#include "zopfli/cost_adjustments.h"
#include "zopfli/count_smoothing.h"
#include "zopfli/heap_array.h"
#include "zopfli/match_cache.h"
#include "zopfli/random_freqs.h"
#include "zopfli/statistics.h"
#include "zopfli/thread_stats.h"

namespace {

// Above every block size: the first iteration always improves on it.
constexpr double no_cost_yet = 1e30;

struct stall_row {
    int up_to_iterations;
    int limit;
};
// Indexed by nothing: the first row whose bound holds. More iterations asked for means more
// patience with a stall; four iterations are the quick setting and give up soonest.
constexpr std::array<stall_row, 3> stall_rows = {{{15, 4}, {59, 8}, {std::numeric_limits<int>::max(), 64}}};
constexpr int quick_iterations = 4;
constexpr int quick_stall_limit = 2;

// Iterations that price symbols by real code lengths: two fixed ones, and the one before the
// last when there are enough iterations left for the model to recover if it was worse.
constexpr std::array<int, 2> length_cost_iterations = {9, 30};
constexpr int last_but_one_min_iterations = 6;
// The best statistics go to the thread record after this iteration, early enough to help the
// next sub-block even when this one stops soon after.
constexpr int thread_record_iteration = 4;
// Shaking starts only after this many iterations: earlier equal costs are mostly coincidence.
constexpr int randomize_after_iteration = 6;
// Up to this many iterations the starting statistics get the tuned corrections: with more, the
// iterations find the same improvements themselves.
constexpr int adjust_up_to_iterations = 8;
// Weight of the sub-block's own statistics against the thread record in the single run.
constexpr float thread_record_blend = 0.3f;

bool uses_length_costs(int i, int iterations) {
    if (i == iterations - 1 && iterations >= last_but_one_min_iterations) return true;
    return std::find(length_cost_iterations.begin(), length_cost_iterations.end(), i) !=
           length_cost_iterations.end();
}

// Smooths `best`'s counts for run-length coding (in place) and prices every symbol of `costs`
// by the length of its code; a symbol without a code costs nothing (the parse cannot use it
// without it appearing in the next tree).
zopfli_status set_length_costs(zopfli_symbol_stats* best, zopfli_symbol_stats* costs) {
    ZOPFLI_TRY(zopfli_optimize_huffman_for_rle_exit(best->dists));
    ZOPFLI_TRY(zopfli_optimize_huffman_for_rle_exit(best->litlens));
    zopfli_ll_lengths ll{};
    zopfli_d_lengths d{};
    ZOPFLI_TRY(zopfli_length_limited_code_lengths(best->litlens, zopfli_max_code_bits, ll));
    ZOPFLI_TRY(zopfli_length_limited_code_lengths(best->dists, zopfli_max_code_bits, d));
    for (int s = 0; s < zopfli_num_ll; ++s) costs->ll_symbols[s] = static_cast<float>(ll[s]);
    for (int s = 0; s < zopfli_num_d; ++s) costs->d_symbols[s] = static_cast<float>(d[s]);
    return zopfli_status::ok;
}

// The thread record when it may be read: at the levels that carry statistics, once a sub-block
// of this compression has written it.
const zopfli_symbol_stats* readable_thread_record(const Zopflioptions& options) {
    const zopfli_thread_stats_record& record = zopfli_thread_stats();
    return options.use_thread_stats != 0 && record.filled ? &record.stats : nullptr;
}

void write_thread_record(const zopfli_symbol_stats& best) {
    zopfli_thread_stats_record& record = zopfli_thread_stats();
    record.stats = best;
    record.filled = true;
}

// Costs of the single run: the thread record where it may be read (blended with the sub-block's
// statistics after the first sub-block), else the sub-block's statistics corrected.
zopfli_symbol_stats single_run_costs(const Zopflioptions& options, const zopfli_symbol_stats& stats,
                                     bool first, std::uint64_t length) {
    if (const zopfli_symbol_stats* record = readable_thread_record(options)) {
        zopfli_symbol_stats costs = *record;
        if (!first) zopfli_blend_costs(stats, &costs, thread_record_blend);
        return costs;
    }
    zopfli_symbol_stats costs = stats;
    zopfli_adjust_costs(&costs, length, zopfli_parse_form::single_run);
    return costs;
}

// Starting statistics of the iterated form. Without prior statistics the start is a blank
// record whose corrected costs are nearly flat, so the first parse takes long matches.
zopfli_symbol_stats iterated_start(const Zopflioptions& options, const zopfli_symbol_stats& stats,
                                   bool first, std::uint64_t length, int iterations) {
    zopfli_symbol_stats start{};
    if (options.ignore_prior_stats != 0) {
        zopfli_adjust_costs(&start, length, zopfli_parse_form::iterated);
        return start;
    }
    const zopfli_symbol_stats* record = first ? nullptr : readable_thread_record(options);
    start = record != nullptr ? *record : stats;
    if (iterations <= adjust_up_to_iterations) zopfli_adjust_costs(&start, length, zopfli_parse_form::iterated);
    return start;
}

zopfli_status single_run(const Zopflioptions& options, const unsigned char* data, std::uint64_t instart,
                         std::uint64_t inend, bool first, const zopfli_symbol_stats& stats,
                         std::uint8_t neighbour_kind, zopfli_finder_slot* slot, zopfli_lz77_store* store) {
    const std::uint64_t n = inend - instart;
    const zopfli_symbol_stats costs = single_run_costs(options, stats, first, n);
    heap_array<std::uint32_t> path;
    if (!path.resize(n + 1)) return zopfli_status::out_of_memory;
    return zopfli_lz77_optimal_run(data, instart, inend, std::span<std::uint32_t>(path.data(), path.size()),
                                   &costs, store, zopfli_run_mode::search, nullptr, neighbour_kind, slot);
}

// The state one iterated parse carries from iteration to iteration.
struct iteration_state {
    zopfli_symbol_stats current;  // costs of the next run
    zopfli_symbol_stats last;     // statistics of the run just made
    zopfli_symbol_stats best;     // statistics that produced the best store
    double best_cost = no_cost_yet;
    double previous_cost = 0;
    int without_improvement = 0;
    bool record_written = false;
    zopfli_random_state random;
};

// Makes `state.best` the starting point again, shaken.
void shake(iteration_state* state) {
    state->current = state->best;
    zopfli_randomize_freqs(&state->random, state->current.litlens);
    zopfli_randomize_freqs(&state->random, state->current.dists);
    state->current.litlens[zopfli_end_of_block] = 1;
    zopfli_calculate_costs(&state->current);
}

zopfli_status iterated(const Zopflioptions& options, const unsigned char* data, std::uint64_t instart,
                       std::uint64_t inend, bool first, const zopfli_symbol_stats& stats,
                       std::uint8_t neighbour_kind, zopfli_finder_slot* slot, int iterations,
                       zopfli_lz77_store* store) {
    const std::uint64_t n = inend - instart;
    heap_array<iteration_state> state_block;  // 8 KB of statistics: kept off the stack
    heap_array<std::uint32_t> path;
    zopfli_match_cache cache;
    if (!state_block.resize(1) || !path.resize(n + 1)) return zopfli_status::out_of_memory;
    ZOPFLI_TRY(zopfli_match_cache_init(&cache, n));
    iteration_state& st = state_block[0];
    st = iteration_state{};
    st.current = iterated_start(options, stats, first, n, iterations);
    const std::span<std::uint32_t> path_span(path.data(), path.size());
    const int limit = zopfli_stall_limit(iterations);

    zopfli_lz77_store_init(store, zopfli_store_kind::full);
    for (int i = 1; i <= iterations; ++i) {
        if (uses_length_costs(i, iterations)) ZOPFLI_TRY(set_length_costs(&st.best, &st.current));
        zopfli_lz77_store trial;
        const bool recording = i == 1;
        ZOPFLI_TRY(zopfli_lz77_optimal_run(data, instart, inend, path_span, &st.current, &trial,
                                           recording ? zopfli_run_mode::record : zopfli_run_mode::replay,
                                           &cache, neighbour_kind, recording ? slot : nullptr));
        double cost = 0;
        ZOPFLI_TRY(zopfli_calculate_block_size(trial, 0, trial.size, zopfli_btype_dynamic, options.tree_mode, &cost));
        const bool improved = cost < st.best_cost;
        if (improved) {
            st.best = st.current;
            st.best_cost = cost;
            st.without_improvement = 0;
        } else if (++st.without_improvement >= limit) {
            break;
        }
        st.last = st.current;
        zopfli_get_statistics(trial, 0, trial.size, &st.current);
        if (improved) *store = std::move(trial);
        if (i == thread_record_iteration && options.use_thread_stats != 0) {
            write_thread_record(st.best);
            st.record_written = true;
        }
        zopfli_add_weighted_counts(st.last, &st.current);
        if (i > randomize_after_iteration && cost == st.previous_cost) shake(&st);
        st.previous_cost = cost;
    }
    if (options.use_thread_stats != 0 && !st.record_written) write_thread_record(st.best);
    return zopfli_status::ok;
}

}  // namespace

int zopfli_stall_limit(int iterations) {
    if (iterations == quick_iterations) return quick_stall_limit;
    for (const stall_row& row : stall_rows) {
        if (iterations <= row.up_to_iterations) return row.limit;
    }
    return stall_rows.back().limit;
}

zopfli_status zopfli_lz77_optimal(const Zopflioptions& options, const unsigned char* data,
                                  std::uint64_t instart, std::uint64_t inend, bool first,
                                  const zopfli_symbol_stats& stats, std::uint8_t neighbour_kind,
                                  zopfli_finder_slot* slot, zopfli_lz77_store* store) {
    if (inend < instart) return zopfli_status::internal_fault;
    const int iterations = std::max(1, options.iterations);
    const zopfli_status status =
        iterations == 1 ? single_run(options, data, instart, inend, first, stats, neighbour_kind, slot, store)
                        : iterated(options, data, instart, inend, first, stats, neighbour_kind, slot, iterations,
                                   store);
    if (status != zopfli_status::ok && slot != nullptr) zopfli_finder_slot_clear(slot);
    return status;
}
