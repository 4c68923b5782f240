#include "lodepng/entropy_passes.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "lodepng/checked_size.h"
#include "lodepng/error_numbers.h"
#include "lodepng/filter_tables.h"
#include "lodepng/malloc_buffer.h"

namespace lodepng {

namespace {

// The order in which passes 1 and 2 try the types: Up first (the type most often best, costed in
// full so that the cut-off has a bound to work with), then Paeth, Sub, Average and None.
constexpr unsigned pass_type_order[filter_type_count] = {2, 4, 1, 3, 0};

// A type whose running cost passes the best cost by more than 15/500 (3 %) is abandoned; one
// within that margin marks the line as close, to be reconsidered by pass 3.
constexpr std::uint64_t close_margin_numerator = 15;
constexpr std::uint64_t close_margin_denominator = 500;
// The line above's type is kept when it costs at most 1/250 (0.4 %) more than the best.
constexpr std::uint64_t sticky_margin_denominator = 250;
// The running cost is compared with the cut-off once per this many bytes. The result is the same
// as comparing after every byte (costs only grow), the check is just cheaper.
constexpr std::size_t cutoff_check_bytes = 64;

// Statistical costs: log2 of a byte's frequency, scaled by 8 and kept within 1..4000; values
// seen in almost every byte cost 1, unseen ones are smoothed by the +1 and +256.
constexpr double cost_scale = 8.0;
constexpr double cheapest_log = -0.125;
constexpr double dearest_log = -500.0;
constexpr std::uint16_t cheapest_cost = 1;
constexpr std::uint16_t dearest_cost = 4000;
constexpr double histogram_smoothing = 256.0;

constexpr unsigned no_type = filter_type_count;

using histogram = std::uint64_t[256];
using cost_table = std::uint16_t[256];

std::uint64_t close_margin(std::uint64_t best) { return close_margin_numerator * best / close_margin_denominator; }
std::uint64_t sticky_margin(std::uint64_t best) { return best / sticky_margin_denominator; }

struct candidate_store {
    const unsigned char* data;
    std::size_t linebytes;
    const unsigned char* line(std::size_t y, unsigned type) const {
        return data + (y * filter_type_count + type) * linebytes;
    }
};

std::uint64_t full_cost(const unsigned char* line, std::size_t size, const cost_table& cost) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += cost[line[i]];
    return sum;
}

// The cost of `line`, or false once it exceeds `limit`.
bool cost_within(std::uint64_t& sum, const unsigned char* line, std::size_t size, const cost_table& cost,
                 std::uint64_t limit) {
    sum = 0;
    for (std::size_t start = 0; start < size; start += cutoff_check_bytes) {
        std::size_t end = size - start < cutoff_check_bytes ? size : start + cutoff_check_bytes;
        for (std::size_t i = start; i < end; ++i) sum += cost[line[i]];
        if (sum > limit) return false;
    }
    return true;
}

void add_line(histogram& h, const unsigned char* line, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) ++h[line[i]];
}
void remove_line(histogram& h, const unsigned char* line, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) --h[line[i]];
}

void costs_from_histogram(cost_table& cost, const histogram& h, std::uint64_t total_bytes) {
    double denominator = static_cast<double>(total_bytes) + histogram_smoothing;
    for (unsigned v = 0; v < 256; ++v) {
        double x = std::log2((static_cast<double>(h[v]) + 1.0) / denominator);
        if (x > cheapest_log) {
            cost[v] = cheapest_cost;
        } else if (x < dearest_log) {
            cost[v] = dearest_cost;
        } else {
            cost[v] = static_cast<std::uint16_t>(std::trunc(-cost_scale * x + 0.5));
        }
    }
}

double entropy_of(const histogram& h) {
    std::uint64_t total = 0;
    for (unsigned v = 0; v < 256; ++v) total += h[v];
    if (total == 0) return 0.0;
    double sum = 0.0;
    for (unsigned v = 0; v < 256; ++v) {
        if (h[v] == 0) continue;
        double count = static_cast<double>(h[v]);
        sum -= count * std::log2(count / static_cast<double>(total));
    }
    return sum;
}

// Passes 1 and 2: one choice and one `close` flag per line; `h` receives the chosen bytes.
void choosing_pass(const candidate_store& store, unsigned h_lines, const cost_table& cost, unsigned char* choice,
                   unsigned char* close, histogram& h) {
    const std::size_t linebytes = store.linebytes;
    for (std::size_t y = 0; y < h_lines; ++y) {
        unsigned prev = y == 0 ? no_type : choice[y - 1];
        std::uint64_t costs[filter_type_count] = {};
        bool costed[filter_type_count] = {};
        unsigned best_type = no_type;
        std::uint64_t best = 0;
        for (unsigned type : pass_type_order) {
            const unsigned char* line = store.line(y, type);
            if (best_type == no_type || type == prev) {
                costs[type] = full_cost(line, linebytes, cost);
                costed[type] = true;
            } else {
                costed[type] = cost_within(costs[type], line, linebytes, cost, best + close_margin(best));
            }
            if (!costed[type]) continue;
            if (best_type == no_type || costs[type] < best || (costs[type] == best && type < best_type)) {
                best = costs[type];
                best_type = type;
            }
        }
        bool near = false;
        for (unsigned t = 0; t < filter_type_count; ++t) {
            if (t != best_type && costed[t] && costs[t] <= best + close_margin(best)) near = true;
        }
        close[y] = near ? 1 : 0;
        unsigned chosen = best_type;
        if (prev != no_type && prev != best_type && costed[prev] && costs[prev] <= best + sticky_margin(best)) {
            chosen = prev;
        }
        choice[y] = static_cast<unsigned char>(chosen);
        add_line(h, store.line(y, chosen), linebytes);
    }
}

// Pass 3: the close lines are priced in full again; `h` follows every change.
void refining_pass(const candidate_store& store, unsigned h_lines, const cost_table& cost, unsigned char* choice,
                   const unsigned char* close, histogram& h) {
    const std::size_t linebytes = store.linebytes;
    for (std::size_t y = 0; y < h_lines; ++y) {
        if (close[y] == 0) continue;
        unsigned prev = y == 0 ? no_type : choice[y - 1];
        std::uint64_t costs[filter_type_count];
        unsigned best_type = 0;
        for (unsigned t = 0; t < filter_type_count; ++t) {
            costs[t] = full_cost(store.line(y, t), linebytes, cost);
            if (costs[t] < costs[best_type]) best_type = t;
        }
        std::uint64_t best = costs[best_type];
        unsigned chosen = best_type;
        if (prev != no_type && prev != best_type && costs[prev] <= best + sticky_margin(best)) chosen = prev;
        if (chosen == choice[y]) continue;
        remove_line(h, store.line(y, choice[y]), linebytes);
        add_line(h, store.line(y, chosen), linebytes);
        choice[y] = static_cast<unsigned char>(chosen);
    }
}

}  // namespace

unsigned filter_entropy_passes(unsigned char* out, const unsigned char* image, const filter_geometry& g) {
    const std::size_t linebytes = g.linebytes;
    malloc_buffer candidates;
    malloc_buffer choices;
    malloc_buffer pass2_choices;
    malloc_buffer close;
    if (!candidates.allocate(saturating_mul(saturating_mul(filter_type_count, g.h), linebytes)) ||
        !choices.allocate(g.h) || !pass2_choices.allocate(g.h) || !close.allocate(g.h)) {
        return error_out_of_memory;
    }
    candidate_store store{candidates.data(), linebytes};
    for (std::size_t y = 0; y < g.h; ++y) {
        const unsigned char* line = image + y * linebytes;
        const unsigned char* prev = y == 0 ? nullptr : line - linebytes;
        for (unsigned t = 0; t < filter_type_count; ++t) {
            filter_scanline(candidates.data() + (y * filter_type_count + t) * linebytes, line, prev, linebytes,
                            g.bytewidth, t);
        }
    }

    cost_table cost;
    for (unsigned v = 0; v < 256; ++v) cost[v] = magnitude_cost[v];
    histogram h = {};
    std::uint64_t total_bytes = saturating_mul(g.h, linebytes);

    choosing_pass(store, g.h, cost, choices.data(), close.data(), h);
    costs_from_histogram(cost, h, total_bytes);
    std::memset(h, 0, sizeof(h));
    choosing_pass(store, g.h, cost, choices.data(), close.data(), h);

    std::memcpy(pass2_choices.data(), choices.data(), g.h);
    double pass2_entropy = entropy_of(h);
    costs_from_histogram(cost, h, total_bytes);
    refining_pass(store, g.h, cost, choices.data(), close.data(), h);
    // Pass 3 optimises each line against fixed costs; it is kept only when the chosen bytes as a
    // whole became more predictable.
    const unsigned char* final_choices = pass2_entropy < entropy_of(h) ? pass2_choices.data() : choices.data();

    for (std::size_t y = 0; y < g.h; ++y) {
        unsigned char* slot = out + y * (linebytes + 1);
        slot[0] = final_choices[y];
        std::memcpy(slot + 1, store.line(y, final_choices[y]), linebytes);
    }
    return error_none;
}

}  // namespace lodepng
