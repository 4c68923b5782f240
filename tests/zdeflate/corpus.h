// Deterministic test inputs for the stream compressor: a mixed corpus that exercises every
// block type and the window's slides, and adversarial inputs for the size bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zdeflate_test {

using bytes = std::vector<std::uint8_t>;

// Text-like words, image-like rows of small differences, random stretches (stored blocks),
// long runs (maximal matches) and copies of bytes tens of kilobytes back, in a seeded order.
[[nodiscard]] bytes mixed_corpus(std::size_t size, std::uint32_t seed);

// Uniformly random bytes.
[[nodiscard]] bytes random_bytes(std::size_t size, std::uint32_t seed);

// Random bytes in which every other 3-byte group repeats a random group from far back: the
// only matches are 3 bytes long and distant, the dearest a match can be.
[[nodiscard]] bytes distant_triples(std::size_t size, std::uint32_t seed);

}  // namespace zdeflate_test
