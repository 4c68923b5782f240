// Inputs, compressor handles and decompression oracles shared by the bdeflate tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bdeflate/bdeflate.h"

namespace bdeflate_test {

using bytes = std::vector<std::uint8_t>;

// Every level of the table.
inline const std::vector<int> all_levels = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 77, 80, 88, 89};

struct compressor_deleter {
    void operator()(bdeflate_compressor* c) const { bdeflate_free_compressor(c); }
};
using compressor_ptr = std::unique_ptr<bdeflate_compressor, compressor_deleter>;
[[nodiscard]] compressor_ptr make_compressor(int level);

// Raw stream of `input` in a room of the bound; empty when the compressor returned 0.
[[nodiscard]] bytes compress_raw(bdeflate_compressor* c, const bytes& input);
[[nodiscard]] bytes compress_zlib(bdeflate_compressor* c, const bytes& input);

// The two independent decoders. Each gives nothing when the stream is rejected, is not
// exactly one whole stream, or decodes to more than `max_size` bytes.
[[nodiscard]] std::optional<bytes> zlib_inflate_raw(const bytes& stream, std::size_t max_size);
[[nodiscard]] std::optional<bytes> libdeflate_inflate_raw(const bytes& stream, std::size_t max_size);
[[nodiscard]] std::optional<bytes> zlib_inflate_zlib(const bytes& stream, std::size_t max_size);
[[nodiscard]] std::optional<bytes> libdeflate_inflate_zlib(const bytes& stream, std::size_t max_size);

// Seeded generators.
[[nodiscard]] bytes random_bytes(std::size_t size, std::uint32_t seed);
[[nodiscard]] bytes english_like_text(std::size_t size, std::uint32_t seed);
[[nodiscard]] bytes repeated_pattern(std::size_t size, std::size_t period, std::uint32_t seed);
[[nodiscard]] bytes runs(std::size_t size, std::uint32_t seed);
// Rows of a synthetic RGB image, each behind its PNG filter-type byte (Sub, Up or Paeth
// applied), as a PNG encoder hands them to its compressor.
[[nodiscard]] bytes filtered_image_rows(std::size_t width, std::size_t height, std::uint32_t seed);

struct named_input {
    std::string name;
    bytes data;
};
// The round-trip table: empty, 1 to 16 bytes, runs, periods, random, text, filtered image rows,
// and sizes on both sides of 20,000, 65,536, 300,000 and 1 MiB.
[[nodiscard]] const std::vector<named_input>& round_trip_inputs();

}  // namespace bdeflate_test
