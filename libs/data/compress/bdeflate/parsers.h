// The four parsers of bdeflate. Each compresses a whole input of more than 15 bytes into the
// bit writer: it finds matches, decides literals and matches, counts the symbols and the split
// observations, ends blocks, and hands each block to bdeflate_flush_block. A parser stops after
// the first block that leaves the writer overflowed: the stream no longer fits whatever follows,
// so the rest of the input is not worth parsing (a caller that gives less room than the bound
// learns "does not fit" for the work up to that block).
#pragma once

#include <cstddef>
#include <cstdint>

#include "bdeflate/bit_writer.h"
#include "bdeflate/compressor.h"

// Levels 0-4: the first match the hash chains give is taken.
void bdeflate_compress_greedy(bdeflate_compressor& c, const std::uint8_t* in, std::size_t in_length,
                              bdeflate_output_bitstream& os);
// Levels 5-7: a match is given up for a literal when the next position has a longer one.
void bdeflate_compress_lazy(bdeflate_compressor& c, const std::uint8_t* in, std::size_t in_length,
                            bdeflate_output_bitstream& os);
// Level 77: every byte a literal.
void bdeflate_compress_literals(bdeflate_compressor& c, const std::uint8_t* in, std::size_t in_length,
                                bdeflate_output_bitstream& os);
// Levels 8-13, 80, 88, 89: shortest path over cached binary-tree matches.
void bdeflate_compress_near_optimal(bdeflate_compressor& c, const std::uint8_t* in,
                                    std::size_t in_length, bdeflate_output_bitstream& os);
