// A floor under the size of any sequential Huffman coding of a JPEG's coefficients, known
// before a compressor spends its two passes on them (statistics, then output): where the
// floor already reaches the size a transcode must stay below, the transcode cannot be of use.
// The floor counts, per component, the Shannon entropy of the AC symbols (run of zeros and
// size of each coefficient, runs of sixteen zeros, ends of block) in zig-zag order, which no
// prefix code beats whatever its tables and however components share them, plus the magnitude
// bits every coefficient carries and one bit for each block's DC symbol; the DC differences,
// which depend on the block order, headers, markers and byte stuffing only add to it. A floor
// that is too low costs time; it can never change what a transcode writes.
// Holds no buffer; calls the library only to reach the coefficient rows, inside the caller's
// guarded region.
#pragma once

#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

// True when a sequential Huffman coding of the coefficients of `source` (read into
// `coefficients`, all its components, as they stand: no transform) takes `bytes` bytes or more.
// False says nothing. The coefficients must have passed `check_coefficient_range`.
[[nodiscard]] bool sequential_coding_reaches(j_decompress_ptr source, jvirt_barray_ptr* coefficients,
                                             std::uint64_t bytes);
