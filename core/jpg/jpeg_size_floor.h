// Floors under the size of a Huffman coding of a JPEG's coefficients, known before a
// compressor spends its passes on them (statistics, output, a scan search): where a floor
// already reaches the size a transcode must stay below, the transcode cannot be of use.
// Both floors count the magnitude bits of every coefficient that is not zero, which any coding
// sends (a progressive one across its scans: the first the high bits, each refinement one
// more), and one bit for each block's DC symbol. Under a sequential coding they add, per
// component, the Shannon entropy of the AC symbols (run of zeros and size of each coefficient,
// runs of sixteen zeros, ends of block) in zig-zag order, which no prefix code beats whatever
// its tables and however components share them. Under any coding, progressive ones included,
// they add one bit for the symbol of each AC coefficient that is not zero: a progressive coding
// gives each its own symbol in the scan where it turns nonzero, and may gather ends of block
// into runs, which this floor leaves out. The DC differences, which depend on the block order,
// headers, markers and byte stuffing only add to either. A floor that is too low costs time;
// it can never change what a transcode writes.
// Holds no buffer; calls the library only to reach the coefficient rows, inside the caller's
// guarded region.
#pragma once

#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

enum class jpeg_coding : std::uint8_t {
    sequential,  // sequential scans with Huffman tables
    any,         // progressive scans too
};

// True when a Huffman coding of `coding`'s kind of the coefficients of `source` (read into
// `coefficients`, all its components, as they stand: no transform) takes `bytes` bytes or more.
// False says nothing. The coefficients must have passed `check_coefficient_range`.
[[nodiscard]] bool jpeg_coding_reaches(j_decompress_ptr source, jvirt_barray_ptr* coefficients, jpeg_coding coding,
                                       std::uint64_t bytes);
