// Compressed-size estimator: predicts how well image rows will compress without running a
// DEFLATE encoder. It filters the rows with one simple predictor (or picks one per row) and
// returns the byte size of an LZ4 block-format encoding of the result, found by a greedy
// (optionally lazy) parse. Cheap enough to compare pixel layouts before any real trial.
//
// One object serves one user and may estimate many buffers, one at a time on one thread. It
// owns the parse's hash table and chain and the filtered copy of the input; they grow to the
// largest input seen and are reused, so repeated estimates allocate nothing. It never prints
// and never throws: a failed allocation or an input it cannot parse gives no estimate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "lz4_size_estimator/estimator_filters.h"
#include "lz4_size_estimator/lz4_block_parse.h"

class lz4_size_estimator {
public:
    lz4_size_estimator() noexcept = default;

    // Estimates width x height pixels of bytes_per_pixel bytes, rows without padding.
    // No estimate when the size does not fit the parse (above lz4_max_parse_size bytes) or the
    // working memory cannot be had.
    [[nodiscard]] std::optional<std::uint64_t> estimate_filtered_size(const std::uint8_t* data, std::uint32_t width,
                                                                      std::uint32_t height,
                                                                      std::uint32_t bytes_per_pixel,
                                                                      estimator_filter filter, int mode);

    // Estimates `size` bytes as rows of `row_length` bytes with `pixel_step` bytes a pixel.
    // Filtering happens only when row_length, pixel_step and the filter are all non-zero;
    // otherwise the bytes are estimated as they are. Inputs of at most 12 bytes give size + 1
    // (one token and the literals). Mode: 0 fastest, 2 and 3 stronger (3 lazy), any other 1.
    [[nodiscard]] std::optional<std::uint64_t> estimate_compressed_size(const std::uint8_t* data, std::size_t size,
                                                                        estimator_filter filter,
                                                                        std::size_t row_length,
                                                                        std::size_t pixel_step, int mode);

    // As estimate_compressed_size, and appends the parse's sequences to `sequences` (none for
    // inputs of at most 12 bytes), so that a real LZ4 block of the parse can be written from
    // them over parsed_bytes().
    [[nodiscard]] std::optional<std::uint64_t> estimate_compressed_size(const std::uint8_t* data, std::size_t size,
                                                                        estimator_filter filter,
                                                                        std::size_t row_length,
                                                                        std::size_t pixel_step, int mode,
                                                                        std::vector<lz4_sequence>& sequences);

    // The bytes the last estimate parsed: the filtered copy, or the input itself when it was
    // not filtered (valid as long as the input is).
    [[nodiscard]] const std::uint8_t* parsed_bytes() const { return parsed_; }

private:
    std::optional<std::uint64_t> estimate(const std::uint8_t* data, std::size_t size, estimator_filter filter,
                                          std::size_t row_length, std::size_t pixel_step, int mode,
                                          std::vector<lz4_sequence>* sequences);

    lz4_parse_tables tables_;
    std::vector<std::uint8_t> filtered_;
    const std::uint8_t* parsed_ = nullptr;
};
