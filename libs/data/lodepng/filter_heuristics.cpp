/*
 * Each strategy wraps one score function in a `score_chooser` and hands it to
 * `filter_line_by_line`, which calls the chooser once per line. The chooser scores all five
 * candidates that `line_candidates` holds for that line and passes the scores to `pick_type`. The
 * `smallest` flag tells `pick_type` which end wins: the integer entropy passes false because its
 * score grows as the histogram concentrates, and the other three pass true.
 */
#include "lodepng/filter_heuristics.h"

#include <cstdint>

#include "lodepng/filter_tables.h"
#include "lodepng/line_candidates.h"

namespace lodepng {

namespace {

// Runs of at least this many equal bytes are priced as a run: a deflate match needs three.
constexpr std::size_t min_priced_run = 3;
// A priced run costs its byte twice, plus one per byte beyond the first two.
constexpr unsigned long long run_byte_weight = 2;

using score_function = unsigned long long (*)(const unsigned char*, std::size_t, unsigned);

// Chooses by one score per candidate.
struct score_chooser : line_chooser {
    // Every score takes the candidate bytes, their count and the filter type; the two magnitude
    // scores ignore the type through the adapters below.
    score_function score;
    bool smallest;
    unsigned operator()(const line_candidates& lines, std::size_t, unsigned char*) const {
        unsigned long long scores[filter_type_count];
        for (unsigned t = 0; t < filter_type_count; ++t) {
            // Each candidate is scored over exactly `linebytes` bytes, without its type byte,
            // except where a score counts the type itself.
            scores[t] = score(lines.candidate(t), lines.geometry().linebytes, t);
        }
        return pick_type(scores, smallest);
    }
};

unsigned run_scored(unsigned char* out, const unsigned char* image, const filter_geometry& g, const cleaning& how,
                    score_function score, bool smallest) {
    // Aggregate initialisation: the empty `line_chooser` base first, then the score and the
    // direction.
    score_chooser choose{{}, score, smallest};
    return filter_line_by_line(out, image, g, how, choose);
}

unsigned long long runs_score_of(const unsigned char* line, std::size_t size, unsigned) {
    return magnitude_runs_score(line, size);
}
unsigned long long sum_score_of(const unsigned char* line, std::size_t size, unsigned) {
    return magnitude_sum_score(line, size);
}

}  // namespace

// Under None the bytes are plain values, so 250 counts 250; under the other types they are
// residuals, so 250 counts 5.
unsigned long long minimum_sum_score(const unsigned char* line, std::size_t size, unsigned type) {
    unsigned long long sum = 0;
    if (type == filter_none) {
        for (std::size_t i = 0; i < size; ++i) sum += line[i];
        return sum;
    }
    // Folds a byte onto its distance from zero: 3 counts 3, 200 counts 55, 255 counts 0.
    for (std::size_t i = 0; i < size; ++i) sum += line[i] < 128 ? line[i] : 255 - line[i];
    return sum;
}

unsigned long long integer_entropy_score(const unsigned char* line, std::size_t size, unsigned type) {
    const std::uint64_t* increment = entropy_increment_table();
    std::uint64_t histogram[256] = {};
    unsigned long long score = 0;
    auto count = [&](unsigned char v) {
        std::uint64_t n = histogram[v]++;
        // Counts past the table's last entry are computed directly.
        score += n < entropy_increment_entries ? increment[n] : entropy_increment(n);
    };
    // The type byte is part of the scanline the compressor sees.
    count(static_cast<unsigned char>(type));
    for (std::size_t i = 0; i < size; ++i) count(line[i]);
    return score;
}

unsigned long long magnitude_runs_score(const unsigned char* line, std::size_t size) {
    unsigned long long cost = 0;
    std::size_t i = 0;
    while (i < size) {
        std::size_t run = 1;
        while (i + run < size && line[i + run] == line[i]) ++run;
        if (run >= min_priced_run) {
            // Five zero bytes cost 2 * 2 + 3 = 7 instead of 5 * 2 = 10.
            cost += run_byte_weight * magnitude_cost[line[i]] + (run - 2);
        } else {
            // Runs of one or two bytes pay the full cost per byte: two bytes of 1 cost 8.
            cost += static_cast<unsigned long long>(magnitude_cost[line[i]]) * run;
        }
        // Skipping the whole run prices each byte exactly once; an empty line costs 0.
        i += run;
    }
    return cost;
}

unsigned long long magnitude_sum_score(const unsigned char* line, std::size_t size) {
    unsigned long long cost = 0;
    for (std::size_t i = 0; i < size; ++i) cost += magnitude_cost[line[i]];
    return cost;
}

unsigned filter_minimum_sum(unsigned char* out, const unsigned char* image, const filter_geometry& g,
                            const cleaning& how) {
    return run_scored(out, image, g, how, minimum_sum_score, true);
}

unsigned filter_integer_entropy(unsigned char* out, const unsigned char* image, const filter_geometry& g,
                                const cleaning& how) {
    return run_scored(out, image, g, how, integer_entropy_score, false);
}

unsigned filter_magnitude_runs(unsigned char* out, const unsigned char* image, const filter_geometry& g,
                               const cleaning& how) {
    return run_scored(out, image, g, how, runs_score_of, true);
}

unsigned filter_magnitude_sum(unsigned char* out, const unsigned char* image, const filter_geometry& g,
                              const cleaning& how) {
    return run_scored(out, image, g, how, sum_score_of, true);
}

}  // namespace lodepng
