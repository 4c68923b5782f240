// Greedy parsing: at each position the hash chains' best match is taken at once and the
// positions it covers are entered without searching. A match that would run past the block's
// length limit is cut there; the next block goes on from the cut.
#include <algorithm>

#include "bdeflate/hc_matchfinder.h"
#include "bdeflate/parsers.h"
#include "bdeflate/sequence_block.h"

void bdeflate_compress_greedy(bdeflate_compressor& c, const std::uint8_t* in, std::size_t in_length,
                              bdeflate_output_bitstream& os) {
    const std::uint8_t* const in_end = in + in_length;
    const std::uint8_t* in_next = in;
    bdeflate_hc_cursor hc;
    bdeflate_hc_init(hc, &c.hc->mf, in);
    do {
        bdeflate_sequence_block block(c, in_next, in_end);
        do {
            const std::uint32_t max_len = static_cast<std::uint32_t>(
                std::min<std::size_t>(static_cast<std::size_t>(in_end - in_next), bdeflate_format::max_match_length));
            const std::uint32_t nice_len = std::min(c.nice_match_length, max_len);
            std::uint32_t offset = 0;
            const std::uint32_t length = block.fit(
                bdeflate_hc_longest_match(hc, in_next, 2, max_len, nice_len, c.max_search_depth, offset),
                in_next);
            if (length != 0) {
                block.match(length, offset);
                bdeflate_observe_match(c.split, length);
                in_next = bdeflate_hc_skip(hc, in_next + 1, in_end, length - 1);
            } else {
                block.literal(*in_next);
                bdeflate_observe_literal(c.split, *in_next);
                ++in_next;
            }
        } while (!block.ends_at(in_next));
        block.flush(os, in_next);
    } while (in_next != in_end && !bdeflate_overflowed(os));
}
