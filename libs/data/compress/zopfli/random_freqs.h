// The iterated parse's way out of a stall: when two iterations in a row cost exactly the same,
// the best statistics are shaken by copying randomly chosen counts over others, and the parse
// goes on from there. The generator is a pair of 16-bit multiply-with-carry sequences with a
// fixed seed, so the same input always takes the same path: output never depends on the run.
// No global state: each parse owns its generator.
#pragma once

#include <cstdint>
#include <span>

struct zopfli_random_state {
    std::uint32_t m_w = 1;
    std::uint32_t m_z = 2;
};

// The next 32-bit value of the sequence.
std::uint32_t zopfli_random_next(zopfli_random_state* state);

// For each index in order, with probability about 1/3, counts[i] := counts[j] for a random j
// (read as the table stands at that moment).
void zopfli_randomize_freqs(zopfli_random_state* state, std::span<std::uint64_t> counts);
