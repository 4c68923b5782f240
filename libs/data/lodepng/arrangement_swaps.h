// The improvement pass of the co-occurrence palette order: sweeps over the arrangement that swap
// two entries at most `window - 1` places apart whenever that draws the first entry's strong
// neighbours nearer. Each pass runs two phases with growing windows; a phase repeats its sweeps
// until one swaps nothing, at most n times, so it always ends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lodepng {

// Improves `order` (n palette indices) with pass 1, 2 or 3 on the n x n counts M (row by row);
// pass 0, or any other value, leaves it unchanged.
void improve_arrangement(std::size_t* order, std::size_t n, const std::uint32_t* counts, unsigned pass);

// The gain of swapping the entries at positions p and q: the sum over the other positions r of
// (M[e_p][e_r] - M[e_q][e_r]) * (|q - r| - |p - r|). A negative gain makes the swap.
[[nodiscard]] std::int64_t swap_gain(const std::size_t* order, std::size_t n, const std::uint32_t* counts,
                                     std::size_t p, std::size_t q);

}  // namespace lodepng
