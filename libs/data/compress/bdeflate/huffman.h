// Length-limited Huffman codes for bdeflate's blocks: literal/length codes (288 symbols, at most
// 14 bits), distance codes (32 symbols, at most 15 bits) and the precode (19 symbols, 7 bits).
// Works in fixed-size stack arrays; allocates nothing.
#pragma once

#include <cstdint>

// Largest alphabet the builder accepts.
inline constexpr unsigned bdeflate_max_huffman_symbols = 288;

// Builds a complete prefix code from symbol counts. Unused symbols get length 0. A single used
// symbol s still gets a complete code: symbols 0 and (s, or 1 when s is 0) get 1-bit codewords.
// Lengths never exceed `max_length`; the code is not the optimal length-limited code, only a
// complete one (its Kraft sum is exactly 1 whenever two or more symbols are coded). Codewords
// are canonical and stored bit-reversed within their length, ready to be written least
// significant bit first.
void bdeflate_make_huffman_code(unsigned num_symbols, unsigned max_length,
                                const std::uint32_t counts[], std::uint8_t lengths[],
                                std::uint32_t codewords[]);
