// Block output: dynamic header construction, exact block pricing and symbol writing.
#include "bdeflate/block_output.h"

#include <algorithm>
#include <cstring>

#include "bdeflate/huffman.h"
#include "bdeflate/precode.h"

namespace f = bdeflate_format;

namespace {

// Bit-writer batches. Each batch stays within the budget between two flushes.
constexpr unsigned literals_per_flush = 4;
// A match is written in one batch: its length codeword, up to 5 length extra bits, its offset
// codeword and up to 13 offset extra bits, then a flush.
constexpr unsigned max_match_bits = f::max_litlen_codeword_length + 5 + f::max_offset_codeword_length + 13;
constexpr unsigned precode_items_per_flush = 4;
// A precode item is its codeword plus at most 7 extra bits; write_dynamic_header flushes after
// every 4 such items.
constexpr unsigned max_precode_item_bits = f::max_precode_codeword_length + 7;
constexpr unsigned dynamic_header_bits = f::block_header_bits + f::litlen_count_bits +
                                         f::offset_count_bits + f::precode_count_bits;
// Each batch below must fit in the 57 bits allowed between flushes, or bits would be pushed out of
// the 64-bit buffer; the asserts check this at compile time.
static_assert(literals_per_flush * f::max_litlen_codeword_length <= bdeflate_bits_between_flushes);
static_assert(max_match_bits <= bdeflate_bits_between_flushes);
static_assert(precode_items_per_flush * max_precode_item_bits <= bdeflate_bits_between_flushes);
// All the 3-bit precode lengths are written between two flushes, so even the largest count must
// fit in one batch.
static_assert(f::num_precode_symbols * f::precode_length_bits <= bdeflate_bits_between_flushes);
static_assert(dynamic_header_bits <= bdeflate_bits_between_flushes);

// Number of code lengths sent: through the last non-zero one, at least `minimum`.
unsigned codes_sent(const std::uint8_t lengths[], unsigned num_symbols, unsigned minimum) {
    // Trailing zero lengths are dropped, but never below `minimum`. Example: if the last non-zero
    // litlen length is at symbol 259 and the minimum is 257, n ends at 260.
    unsigned n = num_symbols;
    while (n > minimum && lengths[n - 1] == 0) --n;
    return n;
}

// Builds the dynamic code from the block's counts and the precode that describes it.
void make_dynamic_code(bdeflate_compressor& c) {
    bdeflate_codes& code = c.dynamic_code;
    bdeflate_make_huffman_code(f::num_litlen_symbols, f::max_litlen_codeword_length, c.freqs.litlen,
                               code.litlen_lengths, code.litlen_codewords);
    bdeflate_make_huffman_code(f::num_offset_symbols, f::max_offset_codeword_length, c.freqs.offset,
                               code.offset_lengths, code.offset_codewords);
    bdeflate_precode_work& w = c.precode;
    w.num_litlen_codes = codes_sent(code.litlen_lengths, f::num_litlen_symbols, f::min_litlen_codes_sent);
    w.num_offset_codes = codes_sent(code.offset_lengths, f::num_offset_symbols, f::min_offset_codes_sent);

    // Litlen and offset lengths are joined into one sequence because the precode items are built
    // over both together.
    std::uint8_t lengths[bdeflate_max_precode_items];
    std::memcpy(lengths, code.litlen_lengths, w.num_litlen_codes);
    std::memcpy(lengths + w.num_litlen_codes, code.offset_lengths, w.num_offset_codes);
    bdeflate_make_precode_items(lengths, w.num_litlen_codes + w.num_offset_codes, w);
    bdeflate_make_huffman_code(f::num_precode_symbols, f::max_precode_codeword_length, w.counts,
                               w.lengths, w.codewords);

    // Precode lengths are sent in precode_order, so trailing zeros are trimmed in that order,
    // keeping at least the minimum count.
    w.num_precode_lengths = f::num_precode_symbols;
    while (w.num_precode_lengths > f::min_precode_lengths_sent &&
           w.lengths[f::precode_order[w.num_precode_lengths - 1]] == 0)
        --w.num_precode_lengths;
}

// Bits of the block's symbols under the code with these lengths (the end-of-block symbol once).
std::uint64_t symbol_bits(const bdeflate_frequencies& freqs, const std::uint8_t litlen_lengths[],
                          const std::uint8_t offset_lengths[]) {
    // The loops cover only literals, length slots and used offset symbols, never symbol 256. The
    // end-of-block codeword is therefore added exactly once here, whatever its count.
    std::uint64_t bits = litlen_lengths[f::end_of_block];
    for (unsigned sym = 0; sym < f::num_literals; ++sym)
        bits += std::uint64_t{freqs.litlen[sym]} * litlen_lengths[sym];
    for (unsigned slot = 0; slot < f::num_length_slots; ++slot)
        bits += std::uint64_t{freqs.litlen[f::first_length_symbol + slot]} *
                (litlen_lengths[f::first_length_symbol + slot] + f::length_extra_bits[slot]);
    for (unsigned sym = 0; sym < f::num_used_offset_symbols; ++sym)
        bits += std::uint64_t{freqs.offset[sym]} * (offset_lengths[sym] + f::offset_extra_bits[sym]);
    return bits;
}

// Costs in bits, not counting the 3 header bits.
std::uint64_t dynamic_block_cost(const bdeflate_compressor& c) {
    const bdeflate_precode_work& w = c.precode;
    // Dynamic header: the three count fields, 3 bits for each precode length sent, and every
    // precode item with its extra bits.
    std::uint64_t bits = f::litlen_count_bits + f::offset_count_bits + f::precode_count_bits +
                         std::uint64_t{f::precode_length_bits} * w.num_precode_lengths;
    for (unsigned sym = 0; sym < f::num_precode_symbols; ++sym)
        bits += std::uint64_t{w.counts[sym]} * (w.lengths[sym] + f::precode_extra_bits[sym]);
    return bits + symbol_bits(c.freqs, c.dynamic_code.litlen_lengths, c.dynamic_code.offset_lengths);
}

std::uint64_t static_block_cost(const bdeflate_compressor& c) {
    return symbol_bits(c.freqs, c.static_code.litlen_lengths, c.static_code.offset_lengths);
}

// Example: with 100 bytes and bitcount 0 this gives 800 + 40 - 8 + 5 = 837. The real cost is 3
// header bits, 5 padding bits, 32 LEN/NLEN bits and 800 data bits, less the 3 header bits. Every
// later piece starts byte-aligned, so its header and padding cost exactly 8 bits.
std::uint64_t stored_block_cost(std::uint32_t block_length, std::uint32_t bitcount) {
    const std::uint64_t pieces =
        (block_length + f::max_stored_block_length - 1) / f::max_stored_block_length;
    constexpr std::uint64_t bits_per_piece = 8 * (1 + f::stored_length_field_bytes);
    // Padding is the zero bits that bring the current bits plus the 3 header bits up to a byte
    // boundary.
    const std::uint32_t padding = (8 - ((bitcount + f::block_header_bits) & 7)) & 7;
    return 8 * std::uint64_t{block_length} + bits_per_piece * pieces - 8 + padding;
}

// Writes literals and matches with one code, flushing after every batch.
class symbol_writer {
public:
    // The writer keeps references to the bit writer and the code, so both must outlive it.
    symbol_writer(bdeflate_output_bitstream& os, const bdeflate_codes& code) : os_(os), code_(code) {}

    void literal(std::uint8_t byte) {
        bdeflate_add_bits(os_, code_.litlen_codewords[byte], code_.litlen_lengths[byte]);
        // Literals are flushed four at a time, the batch size that the first assert allows.
        if (++pending_literals_ == literals_per_flush) flush();
    }

    void match(std::uint32_t length, std::uint32_t offset, unsigned offset_symbol) {
        // Pending literals are flushed first, because a match needs a whole batch to itself.
        if (pending_literals_ != 0) flush();
        const unsigned slot = f::length_slot[length];
        const unsigned symbol = f::first_length_symbol + slot;
        bdeflate_add_bits(os_, code_.litlen_codewords[symbol], code_.litlen_lengths[symbol]);
        bdeflate_add_bits(os_, length - f::length_base[slot], f::length_extra_bits[slot]);
        bdeflate_add_bits(os_, code_.offset_codewords[offset_symbol], code_.offset_lengths[offset_symbol]);
        bdeflate_add_bits(os_, offset - f::offset_base[offset_symbol], f::offset_extra_bits[offset_symbol]);
        bdeflate_flush_bits(os_);
    }

    void end_of_block() {
        // The end-of-block symbol is flushed, and 0-7 bits stay in the buffer for the next block
        // or for bdeflate_finish_bitstream.
        if (pending_literals_ != 0) flush();
        bdeflate_add_bits(os_, code_.litlen_codewords[f::end_of_block], code_.litlen_lengths[f::end_of_block]);
        bdeflate_flush_bits(os_);
    }

private:
    void flush() {
        bdeflate_flush_bits(os_);
        pending_literals_ = 0;
    }

    bdeflate_output_bitstream& os_;
    const bdeflate_codes& code_;
    unsigned pending_literals_ = 0;
};

void write_sequences(const bdeflate_compressor& c, symbol_writer& out, const std::uint8_t* in) {
    // The loop ends only at an entry whose length is 0. That entry's literal run holds the block's
    // trailing literals.
    for (const bdeflate_sequence* seq = c.hc->sequences;; ++seq) {
        const std::uint32_t run = seq->litrunlen_and_length & bdeflate_sequence_litrunlen_mask;
        const std::uint32_t length = seq->litrunlen_and_length >> bdeflate_sequence_length_shift;
        for (std::uint32_t i = 0; i < run; ++i) out.literal(in[i]);
        in += run;
        if (length == 0) return;
        out.match(length, seq->offset, seq->offset_symbol);
        in += length;
    }
}

// The path is walked from node 0, each node's item giving the step to the next node. A length of 1
// means a literal, and its upper field then holds the byte itself.
void write_path(const bdeflate_compressor& c, symbol_writer& out, std::uint32_t block_length) {
    const bdeflate_optimum_node* nodes = c.near_optimal->nodes;
    for (std::uint32_t pos = 0; pos < block_length;) {
        const std::uint32_t item = nodes[pos].item;
        const std::uint32_t length = item & bdeflate_item_length_mask;
        const std::uint32_t offset = item >> bdeflate_item_length_bits;
        if (length == 1) {
            out.literal(static_cast<std::uint8_t>(offset));
        } else {
            out.match(length, offset, bdeflate_offset_symbol(c, offset));
        }
        pos += length;
    }
}

void write_block_header(bdeflate_output_bitstream& os, bool final_block, std::uint32_t type) {
    // BFINAL is written first, then the 2-bit BTYPE, each least significant bit first.
    bdeflate_add_bits(os, final_block ? 1 : 0, 1);
    bdeflate_add_bits(os, type, 2);
}

void write_dynamic_header(const bdeflate_compressor& c, bdeflate_output_bitstream& os, bool final_block) {
    const bdeflate_precode_work& w = c.precode;
    write_block_header(os, final_block, f::block_type_dynamic);
    // Each count is sent as its excess over the format minimum, the same minimums that codes_sent
    // and the precode trimming keep.
    bdeflate_add_bits(os, w.num_litlen_codes - f::min_litlen_codes_sent, f::litlen_count_bits);
    bdeflate_add_bits(os, w.num_offset_codes - f::min_offset_codes_sent, f::offset_count_bits);
    bdeflate_add_bits(os, w.num_precode_lengths - f::min_precode_lengths_sent, f::precode_count_bits);
    bdeflate_flush_bits(os);
    for (unsigned i = 0; i < w.num_precode_lengths; ++i)
        bdeflate_add_bits(os, w.lengths[f::precode_order[i]], f::precode_length_bits);
    bdeflate_flush_bits(os);
    for (unsigned i = 0; i < w.num_items; ++i) {
        // An item packs its precode symbol below the extra shift and that symbol's extra-bit value
        // above it.
        const unsigned symbol = w.items[i] & ((1u << bdeflate_precode_item_extra_shift) - 1);
        const unsigned extra = w.items[i] >> bdeflate_precode_item_extra_shift;
        bdeflate_add_bits(os, w.codewords[symbol], w.lengths[symbol]);
        bdeflate_add_bits(os, extra, f::precode_extra_bits[symbol]);
        if ((i + 1) % precode_items_per_flush == 0) bdeflate_flush_bits(os);
    }
    bdeflate_flush_bits(os);
}

void write_stored_pieces(bdeflate_output_bitstream& os, const std::uint8_t* bytes,
                         std::uint32_t length, bool final_block) {
    // Because this is a do-while, a zero-length block still writes one empty stored block. Only
    // the last piece carries the final flag. Example: 70,000 bytes become pieces of 65,535 and
    // 4,465.
    do {
        const std::uint32_t piece = std::min(length, f::max_stored_block_length);
        length -= piece;
        bdeflate_write_stored_block(os, bytes, piece, final_block && length == 0);
        bytes += piece;
    } while (length != 0);
}

}  // namespace

void bdeflate_write_stored_block(bdeflate_output_bitstream& os, const std::uint8_t* bytes,
                                 std::uint32_t length, bool final_block) {
    write_block_header(os, final_block, f::block_type_stored);
    bdeflate_align_bitstream(os);
    // The strict comparison keeps `next` from landing exactly on `end` after a write that fits, so
    // a fitting write is never taken for an overflow. If the data does not fit, `next` is set to
    // `end` below, and bdeflate_overflowed then reports the overflow.
    if (std::size_t{length} + f::stored_length_field_bytes < static_cast<std::size_t>(os.end - os.next)) {
        // NLEN is the one's complement of LEN, placed in the upper 16 bits. Example: a length of 5
        // is stored as the bytes 05 00 FA FF.
        const std::uint32_t fields = length | (~length << 16);  // LEN, then NLEN
        for (unsigned i = 0; i < f::stored_length_field_bytes; ++i)
            os.next[i] = static_cast<std::uint8_t>(fields >> (8 * i));
        if (length != 0) std::memcpy(os.next + f::stored_length_field_bytes, bytes, length);
        os.next += f::stored_length_field_bytes + length;
    } else {
        os.next = os.end;
    }
}

void bdeflate_flush_block(bdeflate_compressor& c, bdeflate_output_bitstream& os,
                          const std::uint8_t* block_begin, std::uint32_t block_length,
                          bool final_block, bool from_path) {
    // The end-of-block symbol is counted before the code is built, so the dynamic code always
    // gives it a codeword.
    ++c.freqs.litlen[f::end_of_block];
    make_dynamic_code(c);

    // Equal costs fall to the simpler encoding.
    const std::uint64_t dynamic_cost = dynamic_block_cost(c);
    const std::uint64_t static_cost = static_block_cost(c);
    // The stored cost depends on the bits still held, since these decide how much padding the
    // stored block needs.
    const std::uint64_t stored_cost = stored_block_cost(block_length, os.bitcount);
    // A stored block wins ties with both other encodings, and static wins ties with dynamic. A
    // dynamic header is therefore only paid for when it saves at least one bit.
    if (stored_cost <= std::min(dynamic_cost, static_cost)) {
        write_stored_pieces(os, block_begin, block_length, final_block);
        return;
    }
    const bool dynamic = dynamic_cost < static_cost;
    if (dynamic) {
        write_dynamic_header(c, os, final_block);
    } else {
        write_block_header(os, final_block, f::block_type_static);
    }
    symbol_writer out(os, dynamic ? c.dynamic_code : c.static_code);
    // Symbols come from the near-optimal parser's node path or from the hash-chain parsers'
    // sequence list. c.freqs must have been counted from the same source.
    if (from_path) {
        write_path(c, out, block_length);
    } else {
        write_sequences(c, out, block_begin);
    }
    out.end_of_block();
}
