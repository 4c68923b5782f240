// The block under construction of the greedy, lazy and literal parsers: symbol counts, split
// observations and the sequence list, and where the block may end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bdeflate/block_output.h"
#include "bdeflate/block_split.h"
#include "bdeflate/compressor.h"
#include "bdeflate/deflate_constants.h"

class bdeflate_sequence_block {
public:
    bdeflate_sequence_block(bdeflate_compressor& c, const std::uint8_t* begin, const std::uint8_t* in_end)
        : c_(c), begin_(begin),
          max_end_(begin + std::min<std::size_t>(static_cast<std::size_t>(in_end - begin), bdeflate_max_block_length)),
          in_end_(in_end), next_seq_(c.hc->sequences) {
        std::memset(&c.freqs, 0, sizeof c.freqs);
        bdeflate_init_split_stats(c.split);
    }

    void literal(std::uint8_t byte) {
        ++c_.freqs.litlen[byte];
        ++litrunlen_;
    }

    void match(std::uint32_t length, std::uint32_t offset) {
        const unsigned slot = bdeflate_format::length_slot[length];
        const unsigned symbol = bdeflate_offset_symbol(c_, offset);
        ++c_.freqs.litlen[bdeflate_format::first_length_symbol + slot];
        ++c_.freqs.offset[symbol];
        *next_seq_++ = {litrunlen_ | (length << bdeflate_sequence_length_shift),
                        static_cast<std::uint16_t>(offset), static_cast<std::uint8_t>(symbol),
                        static_cast<std::uint8_t>(slot)};
        litrunlen_ = 0;
    }

    // A match of `length` at `pos` cut at the block's length limit, so that no block grows past
    // it; 0 when too little of it is left for a match.
    [[nodiscard]] std::uint32_t fit(std::uint32_t length, const std::uint8_t* pos) const {
        const auto left = static_cast<std::uint32_t>(max_end_ - pos);
        const std::uint32_t fitted = std::min(length, left);
        return fitted >= bdeflate_format::min_match_length ? fitted : 0;
    }

    // Whether the block ends with the input at `in_next`: its length limit, or the split test.
    [[nodiscard]] bool ends_at(const std::uint8_t* in_next) {
        if (in_next >= max_end_) return true;
        return bdeflate_block_end_reached(c_.split, static_cast<std::uint32_t>(in_next - begin_),
                                          bdeflate_max_block_length,
                                          static_cast<std::size_t>(in_end_ - in_next));
    }

    // Closes the list and writes the block [begin, in_next).
    void flush(bdeflate_output_bitstream& os, const std::uint8_t* in_next) {
        *next_seq_ = {litrunlen_, 0, 0, 0};
        bdeflate_flush_block(c_, os, begin_, static_cast<std::uint32_t>(in_next - begin_),
                             in_next == in_end_, false);
    }

private:
    bdeflate_compressor& c_;
    const std::uint8_t* begin_;
    const std::uint8_t* max_end_;  // the block's length limit
    const std::uint8_t* in_end_;
    bdeflate_sequence* next_seq_;
    std::uint32_t litrunlen_ = 0;
};
