// Both smoothers walk the used part of the table once, growing a stride while counts stay close
// to a limit and flattening strides of four or more to their mean when they end. They differ in
// how the limit follows the counts and in what ends a stride.
#include "zopfli/count_smoothing.h"

#include <array>
#include <cstdlib>

#include "zopfli/deflate_symbols.h"

namespace {

// Runs the tree header already codes well: five or more zero lengths (codes 17 and 18), seven or
// more of any length (a length and two repeats of code 16).
constexpr std::size_t good_zero_run = 5;
constexpr std::size_t good_any_run = 7;
// A stride of at least this many counts is flattened; shorter ones gain nothing.
constexpr std::int64_t min_flattened_stride = 4;

// Integer form: a count ends the stride when it differs from the limit by this much; a fresh
// limit is the rounded mean of this many counts from the stride's start.
constexpr std::int64_t integer_tolerance = 4;
constexpr std::size_t integer_limit_window = 4;

// Fixed-point form, all in units of 1/256 of a count; a fresh limit is the mean of this many
// counts from the stride's start.
constexpr std::int64_t fixed_scale = 256;
constexpr std::size_t fixed_limit_window = 3;
constexpr std::int64_t fixed_tolerance = 1240;
// Added to a fresh limit (the mean of the next three counts): strides lean towards counts a
// little above the local mean, which keep their codes short.
constexpr std::int64_t fixed_start_margin = 420;
// Added to the running mean of a stride of exactly four: a young stride follows its mean loosely.
constexpr std::int64_t fixed_young_stride_margin = 120;
constexpr std::int64_t fixed_young_stride = 4;

using good_flags = std::array<bool, zopfli_num_ll>;

std::size_t used_length(std::span<const std::uint64_t> counts) {
    std::size_t n = counts.size();
    while (n > 0 && counts[n - 1] == 0) --n;
    return n;
}

good_flags mark_good_runs(std::span<const std::uint64_t> counts, std::size_t n) {
    good_flags good{};
    std::size_t run_start = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        if (i < n && counts[i] == counts[run_start]) continue;
        const std::size_t run = i - run_start;
        if ((counts[run_start] == 0 && run >= good_zero_run) || run >= good_any_run) {
            for (std::size_t k = run_start; k < i; ++k) good[k] = true;
        }
        run_start = i;
    }
    return good;
}

// The rounded mean of a stride, kept at 1 or more when any of its counts was non-zero so that no
// used symbol loses its code.
std::uint64_t stride_value(std::uint64_t sum, std::int64_t stride) {
    const std::uint64_t s = static_cast<std::uint64_t>(stride);
    const std::uint64_t v = (sum + s / 2) / s;
    return v == 0 && sum != 0 ? 1 : v;
}

void flatten(std::span<std::uint64_t> counts, std::size_t end, std::int64_t stride,
             std::uint64_t sum) {
    const std::uint64_t v = stride_value(sum, stride);
    for (std::int64_t k = 1; k <= stride; ++k) counts[end - static_cast<std::size_t>(k)] = v;
}

std::int64_t count_at(std::span<const std::uint64_t> counts, std::size_t i) {
    return i < counts.size() ? static_cast<std::int64_t>(counts[i]) : 0;
}

std::int64_t window_sum(std::span<const std::uint64_t> counts, std::size_t i, std::size_t window) {
    std::int64_t sum = 0;
    for (std::size_t k = 0; k < window; ++k) sum += count_at(counts, i + k);
    return sum;
}

}  // namespace

zopfli_status zopfli_optimize_huffman_for_rle(std::span<std::uint64_t> counts) {
    if (counts.size() > zopfli_num_ll) return zopfli_status::internal_fault;
    const std::size_t n = used_length(counts);
    if (n == 0) return zopfli_status::ok;
    const good_flags good = mark_good_runs(counts, n);

    std::int64_t stride = 0;
    std::uint64_t sum = 0;
    std::int64_t limit = count_at(counts, 0);
    for (std::size_t i = 0; i <= n; ++i) {
        if (i == n || good[i] ||
            std::llabs(static_cast<std::int64_t>(counts[i]) - limit) >= integer_tolerance) {
            if (stride >= min_flattened_stride) flatten(counts, i, stride, sum);
            stride = 0;
            sum = 0;
            if (i + integer_limit_window - 1 < n) {
                constexpr auto w = static_cast<std::int64_t>(integer_limit_window);
                limit = (window_sum(counts, i, integer_limit_window) + w / 2) / w;
            } else {
                limit = i < n ? count_at(counts, i) : 0;
            }
        }
        ++stride;
        if (i != n) sum += counts[i];
    }
    return zopfli_status::ok;
}

zopfli_status zopfli_optimize_huffman_for_rle_exit(std::span<std::uint64_t> counts) {
    if (counts.size() > zopfli_num_ll) return zopfli_status::internal_fault;
    const std::size_t n = used_length(counts);
    if (n == 0) return zopfli_status::ok;
    const good_flags good = mark_good_runs(counts, n);

    auto fresh_limit = [&](std::size_t i) {
        if (i + fixed_limit_window - 1 < n) {
            return fixed_scale * window_sum(counts, i, fixed_limit_window) /
                       static_cast<std::int64_t>(fixed_limit_window) +
                   fixed_start_margin;
        }
        return fixed_scale * (i < n ? count_at(counts, i) : 0);
    };

    std::int64_t stride = 0;
    std::uint64_t sum = 0;
    std::int64_t limit = fixed_scale * window_sum(counts, 0, fixed_limit_window) /
                             static_cast<std::int64_t>(fixed_limit_window) +
                         fixed_start_margin;
    for (std::size_t i = 0; i <= n; ++i) {
        const bool ends = i == n || good[i] || (i > 0 && good[i - 1]) ||
                          std::llabs(fixed_scale * static_cast<std::int64_t>(counts[i]) - limit) >=
                              fixed_tolerance;
        if (ends) {
            if (stride >= min_flattened_stride) flatten(counts, i, stride, sum);
            stride = 0;
            sum = 0;
            limit = fresh_limit(i);
            continue;
        }
        ++stride;
        sum += counts[i];
        if (stride >= min_flattened_stride) {
            limit = (fixed_scale * static_cast<std::int64_t>(sum) + stride / 2) / stride;
            if (stride == fixed_young_stride) limit += fixed_young_stride_margin;
        }
    }
    return zopfli_status::ok;
}
