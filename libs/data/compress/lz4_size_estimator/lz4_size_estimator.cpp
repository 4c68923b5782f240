/*
 * Implements the estimator's public entry points, which all funnel into the private estimate. It
 * checks the filter and the size, answers tiny inputs directly, and sizes the reusable hash table,
 * chain and filtered buffer. When asked, it filters the rows into the filtered buffer, then runs
 * the LZ4 block parse over whichever bytes result. parsed_ records those bytes so that a caller
 * can write a real block from the returned sequences.
 */
#include "lz4_size_estimator/lz4_size_estimator.h"

#include <new>

namespace {

// Below this size no match can start before the last 12 bytes: the block is one literal run.
constexpr std::size_t smallest_parsed_size = lz4_match_find_limit + 1;

}  // namespace

std::optional<std::uint64_t> lz4_size_estimator::estimate_filtered_size(const std::uint8_t* data, std::uint32_t width,
                                                                        std::uint32_t height,
                                                                        std::uint32_t bytes_per_pixel,
                                                                        estimator_filter filter, int mode) {
    // Two 32-bit factors always fit 64 bits; the third is checked.
    const std::uint64_t row_length = std::uint64_t {width} * bytes_per_pixel;
    std::uint64_t size = 0;
    // The product is checked for overflow before the parse limit; e.g. 100000 pixels of 4 bytes
    // make rows of 400000, and 10000 such rows (4e9 bytes) exceed lz4_max_parse_size, so there is
    // no estimate.
    if (__builtin_mul_overflow(row_length, std::uint64_t {height}, &size) || size > lz4_max_parse_size)
        return std::nullopt;
    return estimate(data, static_cast<std::size_t>(size), filter, static_cast<std::size_t>(row_length),
                    bytes_per_pixel, mode, nullptr);
}

std::optional<std::uint64_t> lz4_size_estimator::estimate_compressed_size(const std::uint8_t* data, std::size_t size,
                                                                          estimator_filter filter,
                                                                          std::size_t row_length,
                                                                          std::size_t pixel_step, int mode) {
    return estimate(data, size, filter, row_length, pixel_step, mode, nullptr);
}

std::optional<std::uint64_t> lz4_size_estimator::estimate_compressed_size(const std::uint8_t* data, std::size_t size,
                                                                          estimator_filter filter,
                                                                          std::size_t row_length,
                                                                          std::size_t pixel_step, int mode,
                                                                          std::vector<lz4_sequence>& sequences) {
    return estimate(data, size, filter, row_length, pixel_step, mode, &sequences);
}

std::optional<std::uint64_t> lz4_size_estimator::estimate(const std::uint8_t* data, std::size_t size,
                                                          estimator_filter filter, std::size_t row_length,
                                                          std::size_t pixel_step, int mode,
                                                          std::vector<lz4_sequence>* sequences) {
    // A rejected call returns before parsed_ is touched, so parsed_bytes() still reports the
    // previous estimate's bytes.
    if (!is_estimator_filter(filter) || size > lz4_max_parse_size) return std::nullopt;
    parsed_ = data;
    // No match can start, so the block is one token plus the literals: 12 bytes give 13. No
    // sequences are appended, and parsed_ stays the raw input.
    if (size < smallest_parsed_size) return size + 1;

    const lz4_search_settings settings = lz4_settings_for_mode(mode);
    try {
        tables_.table.resize(lz4_hash_table_size);
        // The chain is only needed for chained modes and only ever grows, so a later, smaller
        // input reuses it; the parse resets the entries it uses.
        if (settings.max_candidates > 1 && tables_.chain.size() < size) tables_.chain.resize(size);
        if (row_length != 0 && pixel_step != 0 && filter != estimator_filter::none) {
            // filter_rows writes all `size` bytes, so bytes left in a larger buffer by an earlier
            // input are never read.
            if (filtered_.size() < size) filtered_.resize(size);
            filter_rows(data, filtered_.data(), size, filter, row_length, pixel_step);
            parsed_ = filtered_.data();
        }
        return lz4_parse_block(parsed_, size, settings, tables_, sequences);
    } catch (const std::bad_alloc&) {
        // Either a resize or the sequence appends inside the parse can throw; clearing parsed_
        // keeps parsed_bytes() from naming bytes of an estimate that failed.
        parsed_ = nullptr;
        return std::nullopt;
    }
}
