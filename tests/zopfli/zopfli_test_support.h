// Fixtures and oracles shared by the zopfli tests: seeded inputs of the kinds the encoder
// meets (small alphabets, runs, repeats, text), a brute-force match search, and raw-DEFLATE
// decoding through zlib and libdeflate.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "zopfli/zopfli.h"

namespace zopfli_test {

using bytes = std::vector<unsigned char>;

// Uniform bytes below `alphabet`.
bytes random_bytes(std::uint32_t seed, std::size_t n, unsigned alphabet = 256);
// Runs of one byte value (lengths 1..max_run) over a small alphabet.
bytes run_heavy(std::uint32_t seed, std::size_t n, std::size_t max_run, unsigned alphabet = 4);
// Words of a small vocabulary separated by spaces, as in text.
bytes text_like(std::uint32_t seed, std::size_t n);
// Bytes in which no 3-byte string occurs twice, so that no match exists unless planted.
bytes unique_triples(std::uint32_t seed, std::size_t n);
// A random block repeated `copies` times.
bytes repeated_block(std::uint32_t seed, std::size_t block, std::size_t copies);

// Sections of text, runs and random bytes in turn, each `section` bytes long: data whose
// statistics change, so that the splitter cuts it.
bytes mixed_sections(std::uint32_t seed, std::size_t n, std::size_t section);

// A (length, distance) pair.
using match = std::pair<std::uint32_t, std::uint32_t>;
// The matches a perfect finder reports at pos: for each distance 1..32,767 (not reaching
// before `begin`) in increasing order, the match there when it is longer than every nearer one
// and at least 3 bytes; lengths capped at 258 and at `end`.
std::vector<match> brute_force_matches(const bytes& data, std::size_t begin, std::size_t pos,
                                       std::size_t end);

// Decodes a raw DEFLATE stream expected to hold exactly `size` bytes; empty on any error, on
// trailing input, or on a different size.
std::optional<bytes> inflate_with_zlib(const unsigned char* in, std::size_t in_size, std::size_t size);
std::optional<bytes> inflate_with_libdeflate(const unsigned char* in, std::size_t in_size,
                                             std::size_t size);

// The encoder's output with its buffer released at scope end.
struct output_buffer {
    zopfli_bit_output out;
    output_buffer() = default;
    output_buffer(const output_buffer&) = delete;
    output_buffer& operator=(const output_buffer&) = delete;
    ~output_buffer();
    [[nodiscard]] std::uint64_t bits() const;
};

// Bits of a full-kind store's symbols under the fixed codes (no header, no end code).
std::uint64_t fixed_symbol_bits(const zopfli_lz77_store& store);

// A full-kind store of the given (litlen, dist) symbols.
zopfli_lz77_store full_store(const std::vector<match>& symbols);

// Options of a level with one thread, as the engine sets them.
Zopflioptions options_for_level(std::uint32_t level);
// Options as zopfli_init_options fills them.
Zopflioptions options(std::uint32_t level, std::uint32_t threads, std::int32_t iterations);

// The whole-buffer raw DEFLATE stream of `data`, or empty when the encoder fails.
std::optional<bytes> deflate(const Zopflioptions& options, const bytes& data);

}  // namespace zopfli_test
