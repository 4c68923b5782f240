// Huffman code lengths for the zopfli encoder: optimal prefix codes of a bounded length from
// symbol counts (the boundary package-merge method of Katajainen, Moffat and Turpin),
// canonical codes from lengths, and the distance-code patch that keeps every decoder happy.
// Allocates nothing: the package-merge's nodes live in a fixed pool on the stack.
#pragma once

#include <cstdint>
#include <span>

#include "zopfli/deflate_symbols.h"
#include "zopfli/status.h"

// Largest alphabet the builder takes (the literal/length alphabet).
inline constexpr std::size_t zopfli_max_code_symbols = zopfli_num_ll;

// Optimal lengths of at most `maxbits` bits for the symbols of non-zero count; 0 for the
// others. A single used symbol gets length 1. Fails when the alphabet is larger than
// `zopfli_max_code_symbols`, `maxbits` is outside 1..15, the lengths span is shorter than the
// counts, or 2^maxbits codes cannot hold the used symbols.
zopfli_status zopfli_length_limited_code_lengths(std::span<const std::uint64_t> counts,
                                                 int maxbits, std::span<std::uint32_t> lengths);

// Canonical codes (RFC 1951, 3.2.2) of the lengths, in symbol order; fails when a length
// exceeds `maxbits`.
zopfli_status zopfli_lengths_to_symbols(std::span<const std::uint32_t> lengths, int maxbits,
                                        std::span<std::uint32_t> symbols);

// Gives distance symbols 0 and/or 1 a length of 1 so that at least two of the 30 distance codes
// exist: some decoders refuse a distance code of fewer than two codes.
void zopfli_patch_distance_codes(zopfli_d_lengths* d_lengths);
