// The split search cuts the master block's symbols recursively: find the best single cut of the
// longest segment not yet known to be unsplittable, and repeat until every segment left is
// either done or too short to be worth a search. The best cut of a segment is found by probing
// a few evenly spaced points and narrowing to the bracket around the cheapest, which costs
// O(probes x log n) cost evaluations instead of n; the cost over cut points is not convex, so
// this finds a good cut rather than the best one.
#include "zopfli/block_split.h"

#include <array>
#include <cstring>

#include "zopfli/heap_array.h"
#include "zopfli/lazy_parse.h"
#include "zopfli/statistics.h"

namespace {

// Above every block size: any evaluated cut is cheaper.
constexpr double no_cost_yet = 1e30;
// The split-probe counts the options allow.
constexpr std::int32_t coarse_probes = 3;
constexpr std::int32_t fine_probes = 9;
constexpr std::size_t max_probes = fine_probes;
// Every cut point of the final bracket is tried only when so many parse iterations are asked
// for that the search is a small part of the time.
constexpr std::int32_t exhaustive_tail_min_iterations = 50;
// The three-point search over a long segment stops once its bracket is a hundredth of it: the
// cost varies little at that scale.
constexpr std::uint64_t coarse_stop_min_symbols = 600;
constexpr std::uint64_t coarse_stop_divisor = 100;
// The split search sizes tree headers with repeat-code search only at the effort that asks for
// it in the block writer too (tree mode 2); mode 1's lighter search is left out here.
constexpr int split_tree_mode_mask = 2;

struct search {
    const zopfli_store_view& view;
    const zopfli_split_cost_cache& cache;
    int tree_mode;

    zopfli_status cost(std::uint64_t pos, double* bits) const {
        return zopfli_split_cost(pos, view, tree_mode, cache, bits);
    }
};

struct bracket {
    std::uint64_t lo;
    std::uint64_t hi;
    double best = no_cost_yet;
    std::uint64_t best_pos;
};

enum class probe_outcome : std::uint8_t { narrowed, to_tail, finished };

// One narrowing step over the bracket's P probes.
zopfli_status probe_step(const search& s, int probes, bool first_step, std::uint64_t initial_n, bracket* b,
                         probe_outcome* outcome) {
    const std::uint64_t n = b->hi - b->lo;
    const std::uint64_t spacing = n / static_cast<std::uint64_t>(probes + 1);
    std::array<std::uint64_t, max_probes> pos{};
    std::array<double, max_probes> cost{};
    int cheapest = 0;
    for (int i = 0; i < probes; ++i) {
        pos[i] = b->lo + static_cast<std::uint64_t>(i + 1) * spacing;
        // The previous best is known; with three probes the middle one sits on (or next to) it
        // after the first step, and is taken at the previous best's cost unevaluated.
        const bool middle_of_three = probes == coarse_probes && i == 1 && !first_step;
        if (!first_step && (pos[i] == b->best_pos || middle_of_three)) {
            cost[i] = b->best;
        } else {
            ZOPFLI_TRY(s.cost(pos[i], &cost[i]));
        }
        if (cost[i] < cost[cheapest]) cheapest = i;
    }
    if (cost[cheapest] > b->best) {
        *outcome = probe_outcome::finished;
        return zopfli_status::ok;
    }
    b->best = cost[cheapest];
    b->best_pos = pos[cheapest];
    if (cheapest > 0) b->lo = pos[cheapest - 1];
    if (cheapest < probes - 1) b->hi = pos[cheapest + 1];
    const std::uint64_t narrowed = b->hi - b->lo;
    if (narrowed <= static_cast<std::uint64_t>(probes)) {
        *outcome = probe_outcome::to_tail;
    } else if (probes == coarse_probes && initial_n > coarse_stop_min_symbols &&
               narrowed <= initial_n / coarse_stop_divisor) {
        *outcome = probe_outcome::finished;
    } else {
        *outcome = probe_outcome::narrowed;
    }
    return zopfli_status::ok;
}

zopfli_status exhaustive_tail(const search& s, bracket* b) {
    for (std::uint64_t pos = b->lo; pos < b->hi; ++pos) {
        double c = 0;
        ZOPFLI_TRY(s.cost(pos, &c));
        if (c < b->best) {
            b->best = c;
            b->best_pos = pos;
        }
    }
    return zopfli_status::ok;
}

// Inserts `index` into the ascending list.
zopfli_status insert_sorted(growable_array<std::uint64_t>* list, std::uint64_t index) {
    ZOPFLI_TRY(list->push(index));
    std::uint64_t k = list->count - 1;
    while (k > 0 && (*list)[k - 1] > index) {
        (*list)[k] = (*list)[k - 1];
        --k;
    }
    (*list)[k] = index;
    return zopfli_status::ok;
}

struct segment {
    std::uint64_t start;
    std::uint64_t end;
};

// The longest segment between consecutive cuts whose start is not done (the leftmost of equal
// ones); the last segment ends one symbol short of the store's end. False when none is left.
bool next_segment(const growable_array<std::uint64_t>& cuts, const heap_array<std::uint8_t>& done,
                  std::uint64_t symbols, segment* chosen) {
    std::uint64_t longest = 0;
    bool found = false;
    for (std::uint64_t i = 0; i <= cuts.count; ++i) {
        const std::uint64_t start = i == 0 ? 0 : cuts[i - 1];
        const std::uint64_t end = i == cuts.count ? symbols - 1 : cuts[i];
        if (done[start] == 0 && end - start > longest) {
            *chosen = {start, end};
            longest = end - start;
            found = true;
        }
    }
    return found;
}

// Symbol indices of the cuts of the whole store, ascending.
zopfli_status search_cuts(const Zopflioptions& options, const zopfli_lz77_store& store,
                          growable_array<std::uint64_t>* cuts) {
    heap_array<std::uint8_t> done;
    if (!done.resize(store.size)) return zopfli_status::out_of_memory;
    std::memset(done.data(), 0, store.size);
    segment seg{0, store.size};
    const auto min_symbols = static_cast<std::uint64_t>(options.min_split_symbols);
    for (;;) {
        if (seg.start >= seg.end) return zopfli_status::internal_fault;
        std::uint64_t cut = 0;
        ZOPFLI_TRY(zopfli_find_split_minimum({&store, seg.start, seg.end}, seg.start + 1, seg.end, options, &cut));
        if (cut <= seg.start || cut > seg.end) return zopfli_status::internal_fault;
        if (cut == seg.start + 1 || cut == seg.end) {
            done[seg.start] = 1;
        } else {
            ZOPFLI_TRY(insert_sorted(cuts, cut));
        }
        if (!next_segment(*cuts, done, store.size, &seg) || seg.end - seg.start < min_symbols) break;
    }
    return zopfli_status::ok;
}

// Byte positions of the cut indices, from `start`.
zopfli_status append_positions(const zopfli_lz77_store& store, const growable_array<std::uint64_t>& cuts,
                               std::uint64_t start, growable_array<std::uint64_t>* points) {
    std::uint64_t pos = start;
    std::uint64_t next = 0;
    for (std::uint64_t i = 0; i < store.size && next < cuts.count; ++i) {
        if (i == cuts[next]) {
            ZOPFLI_TRY(points->push(pos));
            ++next;
        }
        pos += zopfli_store_symbol_length(store, i);
    }
    return next == cuts.count ? zopfli_status::ok : zopfli_status::internal_fault;
}

zopfli_status append_statistics(const zopfli_lz77_store& store, const growable_array<std::uint64_t>& cuts,
                                growable_array<zopfli_symbol_stats>* stats) {
    for (std::uint64_t k = 0; k <= cuts.count; ++k) {
        zopfli_symbol_stats record;
        zopfli_get_statistics(store, k == 0 ? 0 : cuts[k - 1], k == cuts.count ? store.size : cuts[k], &record);
        ZOPFLI_TRY(stats->push(record));
    }
    return zopfli_status::ok;
}

}  // namespace

zopfli_status zopfli_find_split_minimum(const zopfli_store_view& view, std::uint64_t lo, std::uint64_t hi,
                                        const Zopflioptions& options, std::uint64_t* split) {
    if (lo > hi || lo < view.first || hi > view.end) return zopfli_status::internal_fault;
    const int probes = options.split_probe_points;
    if (probes != coarse_probes && probes != fine_probes) return zopfli_status::internal_fault;
    zopfli_split_cost_cache cache;
    zopfli_split_cost_cache_init(view, &cache);
    const search s{view, cache, options.tree_mode & split_tree_mode_mask};

    bracket b{lo, hi, no_cost_yet, lo};
    const std::uint64_t initial_n = hi - lo;
    bool tail = static_cast<std::uint64_t>(probes) >= initial_n;
    for (bool first_step = true; !tail; first_step = false) {
        probe_outcome outcome = probe_outcome::narrowed;
        ZOPFLI_TRY(probe_step(s, probes, first_step, initial_n, &b, &outcome));
        if (outcome == probe_outcome::finished) break;
        tail = outcome == probe_outcome::to_tail;
    }
    if (tail && options.iterations > exhaustive_tail_min_iterations) ZOPFLI_TRY(exhaustive_tail(s, &b));

    double whole = 0;
    ZOPFLI_TRY(s.cost(view.end, &whole));
    *split = b.best < whole ? b.best_pos : lo;
    return zopfli_status::ok;
}

zopfli_status zopfli_block_split(const Zopflioptions& options, const unsigned char* data, std::uint64_t start,
                                 std::uint64_t end, growable_array<std::uint64_t>* points,
                                 growable_array<zopfli_symbol_stats>* stats) {
    if (end < start) return zopfli_status::internal_fault;
    zopfli_lz77_store store;
    zopfli_lz77_store_init(&store, zopfli_store_kind::compact);
    ZOPFLI_TRY(zopfli_lz77_lazy(options, data, start, end, &store));
    growable_array<std::uint64_t> cuts;
    const bool searched = end - start >= static_cast<std::uint64_t>(options.min_split_length) &&
                          store.size >= static_cast<std::uint64_t>(options.min_split_symbols);
    if (searched) {
        ZOPFLI_TRY(search_cuts(options, store, &cuts));
        ZOPFLI_TRY(append_positions(store, cuts, start, points));
    }
    return append_statistics(store, cuts, stats);
}
