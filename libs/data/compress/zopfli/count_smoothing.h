// Count smoothers: before code lengths are built, symbol counts that are nearly equal over a
// stretch are made equal, so that the lengths come out in runs that the tree header's repeat
// codes store cheaply. The small loss in data bits is usually won back in the header. Runs
// already long enough for repeat codes are left alone. Both work in place on one table.
#pragma once

#include <cstdint>
#include <span>

#include "zopfli/status.h"

// Integer form: strides whose counts stay within 4 of the stride's start value become their
// rounded mean. Fails only for a table larger than the literal/length alphabet.
zopfli_status zopfli_optimize_huffman_for_rle(std::span<std::uint64_t> counts);

// Fixed-point form (values scaled by 256) with a running-mean limit and a margin, as the block
// size estimate uses it. Fails only for a table larger than the literal/length alphabet.
zopfli_status zopfli_optimize_huffman_for_rle_exit(std::span<std::uint64_t> counts);
