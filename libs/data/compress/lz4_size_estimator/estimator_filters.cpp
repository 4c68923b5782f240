#include "estimator_filters.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace {

// The byte a predictor expects at position i of a row; `above` is null for the first row.
unsigned prediction(estimator_filter filter, const std::uint8_t* row, const std::uint8_t* above, std::size_t i,
                    std::size_t pixel_step) {
    const unsigned left = i >= pixel_step ? row[i - pixel_step] : 0;
    switch (filter) {
    case estimator_filter::up:
        return above ? above[i] : 0;
    case estimator_filter::sub:
        return left;
    case estimator_filter::average:
        // With no row above the mean would halve the left byte; the first row takes it whole.
        return above ? (left + above[i]) / 2 : left;
    case estimator_filter::none:
    case estimator_filter::per_row:
        break;
    }
    return 0;
}

std::uint8_t residual(estimator_filter filter, const std::uint8_t* row, const std::uint8_t* above, std::size_t i,
                      std::size_t pixel_step) {
    return static_cast<std::uint8_t>(row[i] - prediction(filter, row, above, i, pixel_step));
}

// Sum of a row's residuals read as signed bytes, in absolute value: small sums compress well.
std::uint64_t row_cost(estimator_filter filter, const std::uint8_t* row, const std::uint8_t* above, std::size_t length,
                       std::size_t pixel_step) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < length; ++i)
        sum += static_cast<unsigned>(std::abs(static_cast<std::int8_t>(residual(filter, row, above, i, pixel_step))));
    return sum;
}

// Filter 4 tries the predictors in this order and keeps the first of the cheapest, so ties go
// to sub, then average, then up.
constexpr std::array per_row_candidates = {estimator_filter::sub, estimator_filter::average, estimator_filter::up};

estimator_filter cheapest_filter(const std::uint8_t* row, const std::uint8_t* above, std::size_t length,
                                 std::size_t pixel_step) {
    estimator_filter best = per_row_candidates[0];
    std::uint64_t best_cost = row_cost(best, row, above, length, pixel_step);
    for (std::size_t c = 1; c < per_row_candidates.size(); ++c) {
        const std::uint64_t cost = row_cost(per_row_candidates[c], row, above, length, pixel_step);
        if (cost < best_cost) {
            best = per_row_candidates[c];
            best_cost = cost;
        }
    }
    return best;
}

}  // namespace

bool is_estimator_filter(estimator_filter filter) {
    return static_cast<unsigned>(filter) <= static_cast<unsigned>(estimator_filter::per_row);
}

void filter_rows(const std::uint8_t* in, std::uint8_t* out, std::size_t size, estimator_filter filter,
                 std::size_t row_length, std::size_t pixel_step) {
    const std::size_t rows = size / row_length;
    for (std::size_t y = 0; y < rows; ++y) {
        const std::uint8_t* row = in + y * row_length;
        const std::uint8_t* above = y > 0 ? row - row_length : nullptr;
        const estimator_filter used =
            filter == estimator_filter::per_row ? cheapest_filter(row, above, row_length, pixel_step) : filter;
        std::uint8_t* target = out + y * row_length;
        for (std::size_t i = 0; i < row_length; ++i) target[i] = residual(used, row, above, i, pixel_step);
    }
    const std::size_t tail = rows * row_length;
    if (tail < size) std::memcpy(out + tail, in + tail, size - tail);
}
