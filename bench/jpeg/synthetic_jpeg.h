// Camera-like JPEG files made in code for the JPEG benchmarks: a smooth scene of a few waves
// with a little sensor noise, baseline, 4:2:0, quality 90 with the fixed Huffman tables, as
// cameras write them.
#pragma once

#include <cstdint>
#include <vector>

// The file; empty when the JPEG library fails. `grey` stores an all-grey picture as colour.
[[nodiscard]] std::vector<std::uint8_t> synthetic_jpeg(unsigned width, unsigned height, bool grey);
