// The row predictors of the size estimator. They turn image rows into residual bytes the way a
// PNG filter would, but with the estimator's own codes and one simplified first row; the bytes
// only feed the size estimate and are never written anywhere. Pure functions: no allocation,
// no output, no exceptions.
#pragma once

#include <cstddef>
#include <cstdint>

// The estimator's filter codes (not PNG's filter numbering).
enum class estimator_filter : std::uint8_t {
    none = 0,
    up = 1,       // byte minus the byte above
    sub = 2,      // byte minus the byte one pixel to the left
    average = 3,  // byte minus the mean of left and above, rounded down
    per_row = 4,  // for each row the one of up, sub and average with the smallest residuals
};

// True for the five codes above.
[[nodiscard]] bool is_estimator_filter(estimator_filter filter);

// Filters `size` bytes of `in` into `out` (both of `size` bytes, not overlapping) as rows of
// `row_length` bytes with `pixel_step` bytes a pixel. Every whole row is filtered; the bytes
// after the last whole row are copied unchanged. In the first row there is no row above: up
// keeps the bytes, average subtracts the left byte alone. The first pixel of a row has left
// bytes of 0. Needs row_length and pixel_step above 0 and a filter other than none.
void filter_rows(const std::uint8_t* in, std::uint8_t* out, std::size_t size, estimator_filter filter,
                 std::size_t row_length, std::size_t pixel_step);
