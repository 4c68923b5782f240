// Literal-only parsing (Huffman-only compression): every byte is a literal, so a block's list
// is a single record whose literal run is the whole block.
#include "bdeflate/parsers.h"
#include "bdeflate/sequence_block.h"

void bdeflate_compress_literals(bdeflate_compressor& c, const std::uint8_t* in, std::size_t in_length,
                                bdeflate_output_bitstream& os) {
    const std::uint8_t* const in_end = in + in_length;
    const std::uint8_t* in_next = in;
    do {
        bdeflate_sequence_block block(c, in_next, in_end);
        do {
            block.literal(*in_next);
            bdeflate_observe_literal(c.split, *in_next);
            ++in_next;
        } while (!block.ends_at(in_next));
        block.flush(os, in_next);
    } while (in_next != in_end && !bdeflate_overflowed(os));
}
