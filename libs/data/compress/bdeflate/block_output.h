// Block output of bdeflate: the parsers count a block's symbols, then bdeflate_flush_block
// builds the block's dynamic code, prices the dynamic, static and stored encodings exactly from
// the counts and code lengths, and writes the cheapest.
#pragma once

#include <cstdint>

#include "bdeflate/bit_writer.h"
#include "bdeflate/compressor.h"

// Writes the block [block_begin, block_begin + block_length). Its symbols are the sequence
// list of the hash-chain parsers, or with `from_path` the near-optimal parser's path from node
// 0; c.freqs holds their counts (the end-of-block symbol is counted here).
void bdeflate_flush_block(bdeflate_compressor& c, bdeflate_output_bitstream& os,
                          const std::uint8_t* block_begin, std::uint32_t block_length,
                          bool final_block, bool from_path);

// One stored block of at most 65,535 bytes. When the bytes do not fit before the writer's end,
// the writer is left overflowed instead.
void bdeflate_write_stored_block(bdeflate_output_bitstream& os, const std::uint8_t* bytes,
                                 std::uint32_t length, bool final_block);
