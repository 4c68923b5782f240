// Lazy parsing: a match found at one position is held while the next position is searched
// (with half the depth); a longer match there turns the held one into a literal and takes its
// place. Matches of nice length are taken at once. Matches are cut at the block's length limit.
#include <algorithm>

#include "bdeflate/hc_matchfinder.h"
#include "bdeflate/parsers.h"
#include "bdeflate/sequence_block.h"

namespace {

struct search_limits {
    std::uint32_t max_len;
    std::uint32_t nice_len;
};

search_limits limits_at(const bdeflate_compressor& c, const std::uint8_t* in_next, const std::uint8_t* in_end) {
    const std::uint32_t max_len = static_cast<std::uint32_t>(
        std::min<std::size_t>(static_cast<std::size_t>(in_end - in_next), bdeflate_format::max_match_length));
    return {max_len, std::min(c.nice_match_length, max_len)};
}

}  // namespace

void bdeflate_compress_lazy(bdeflate_compressor& c, const std::uint8_t* in, std::size_t in_length,
                            bdeflate_output_bitstream& os) {
    const std::uint8_t* const in_end = in + in_length;
    const std::uint8_t* in_next = in;
    // The lookahead search is cheaper: it only has to beat a match already in hand.
    const std::uint32_t lookahead_depth = c.max_search_depth / 2;
    bdeflate_hc_cursor hc;
    bdeflate_hc_init(hc, &c.hc->mf, in);
    do {
        bdeflate_sequence_block block(c, in_next, in_end);
        do {
            search_limits here = limits_at(c, in_next, in_end);
            std::uint32_t offset = 0;
            std::uint32_t length = block.fit(
                bdeflate_hc_longest_match(hc, in_next, 2, here.max_len, here.nice_len, c.max_search_depth, offset),
                in_next);
            if (length == 0) {
                block.literal(*in_next);
                bdeflate_observe_literal(c.split, *in_next);
                ++in_next;
                continue;
            }
            ++in_next;  // the held match starts at in_next - 1
            for (;;) {
                bdeflate_observe_match(c.split, length);
                if (length >= here.nice_len) {
                    block.match(length, offset);
                    in_next = bdeflate_hc_skip(hc, in_next, in_end, length - 1);
                    break;
                }
                const search_limits next = limits_at(c, in_next, in_end);
                std::uint32_t next_offset = 0;
                const std::uint32_t next_length = block.fit(
                    bdeflate_hc_longest_match(hc, in_next, length, next.max_len, next.nice_len,
                                              lookahead_depth, next_offset),
                    in_next);
                if (next_length > length) {
                    block.literal(in_next[-1]);
                    length = next_length;
                    offset = next_offset;
                    here = next;
                    ++in_next;
                    continue;
                }
                // in_next is already entered; the remaining covered positions are skipped.
                block.match(length, offset);
                in_next = bdeflate_hc_skip(hc, in_next + 1, in_end, length - 2);
                break;
            }
        } while (!block.ends_at(in_next));
        block.flush(os, in_next);
    } while (in_next != in_end && !bdeflate_overflowed(os));
}
