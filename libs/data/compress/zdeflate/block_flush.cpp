/*
 * Ends a deflate block. zdeflate_flush_block builds the block's trees, prices the stored, fixed
 * and dynamic encodings, and picks the cheapest. It then either writes that encoding through the
 * bit writer or, given a measure target, only counts its bytes into the target and puts the
 * pending count back. Fixed and dynamic blocks share zdeflate_compress_block, which walks the
 * tallied symbols with whichever code table it is handed. init_block clears the tally after every
 * block, and helpers write an empty stored block and an alignment block.
 */
#include "zdeflate/block_flush.h"

#include <algorithm>
#include <cstring>

#include "zdeflate/bit_writer.h"
#include "zdeflate/trees.h"

namespace zdeflate_detail {

namespace fmt = zdeflate_format;

namespace {

constexpr unsigned block_header_bits = 3;  // the last-block bit and the 2-bit type
constexpr unsigned stored_length_bytes = 4;  // LEN and NLEN

enum class block_type { stored, fixed, dynamic };

// The last-block flag goes in the lowest bit with the type above it, so the decoder reads it
// first.
void send_block_header(zdeflate_state& s, unsigned type, bool last) {
    zdeflate_send_bits(s, (type << 1) | (last ? 1u : 0u), block_header_bits);
}

void zdeflate_stored_block(zdeflate_state& s, const std::uint8_t* block, std::uint32_t length, bool last) {
    send_block_header(s, fmt::stored_block, last);
    // Pads to a byte boundary and empties the bit buffer, which put_byte requires before it writes
    // LEN and NLEN.
    write_out_to_byte(s);
    put_short_lsb(s, length);
    put_short_lsb(s, ~length & 0xFFFF);
    // An empty stored block (as from write_empty_stored_block) passes a null block, so the copy is
    // skipped for length 0.
    if (length != 0) std::memcpy(pending_end(s), block, length);
    s.pending += length;
}

// The widest symbol: a length code with 5 extra bits and a distance code with 13, each code
// at most 15 bits. It is sent in one go.
constexpr unsigned widest_symbol_bits = fmt::max_code_bits + 5 + fmt::max_code_bits + 13;
static_assert(widest_symbol_bits <= max_send_bits);

template <typename LitCode, typename DistCode>
void zdeflate_compress_block(zdeflate_state& s, LitCode lit_code, DistCode dist_code) {
    const std::uint16_t* distances = symbol_distances(s);
    const std::uint8_t* codes = symbol_codes(s);
    for (unsigned i = 0; i < s.last_lit; ++i) {
        const unsigned lc = codes[i];
        unsigned dist = distances[i];
        // A distance of 0 marks a literal; otherwise lc holds the match length minus min_match, as
        // tallied.
        if (dist == 0) {
            const fmt::code_entry c = lit_code(lc);
            zdeflate_send_bits(s, c.code, c.len);
            continue;
        }
        const unsigned lcode = fmt::length_code[lc];
        const fmt::code_entry l = lit_code(lcode + fmt::literals + 1);
        std::uint64_t bits = l.code;
        unsigned n = l.len;
        // The length code, its extra bits, the distance code and the distance's extra bits are
        // packed into one value of at most widest_symbol_bits, then sent with a single call.
        bits |= std::uint64_t{lc - fmt::length_base[lcode]} << n;
        n += fmt::length_extra_bits[lcode];
        // Tallied distances start at 1; the code tables index distance minus one.
        --dist;
        const unsigned dcode = fmt::dist_code(dist);
        const fmt::code_entry d = dist_code(dcode);
        bits |= std::uint64_t{d.code} << n;
        n += d.len;
        bits |= std::uint64_t{dist - fmt::dist_base[dcode]} << n;
        n += fmt::dist_extra_bits[dcode];
        zdeflate_send_bits(s, bits, n);
    }
    const fmt::code_entry eob = lit_code(fmt::end_block);
    zdeflate_send_bits(s, eob.code, eob.len);
}

void write_fixed_block(zdeflate_state& s, bool last) {
    send_block_header(s, fmt::fixed_block, last);
    zdeflate_compress_block(
        s, [](unsigned n) { return fmt::fixed_lit_len_code[n]; }, [](unsigned n) { return fmt::fixed_dist_code[n]; });
}

void write_dynamic_block(zdeflate_state& s, unsigned bit_length_count, bool last) {
    send_block_header(s, fmt::dynamic_block, last);
    const unsigned lcodes = static_cast<unsigned>(s.l_max_code) + 1;
    const unsigned dcodes = static_cast<unsigned>(s.d_max_code) + 1;
    // The header gives the literal/length code count minus 257, the distance code count minus 1,
    // and the bit-length code count minus 4. Then come 3-bit lengths in bit_length_order, followed
    // by both trees encoded with bl_tree.
    zdeflate_send_bits(s, lcodes - (fmt::literals + 1), 5);
    zdeflate_send_bits(s, dcodes - 1, 5);
    zdeflate_send_bits(s, bit_length_count - 4, 4);
    for (unsigned rank = 0; rank < bit_length_count; ++rank)
        zdeflate_send_bits(s, s.bl_tree[fmt::bit_length_order[rank]].len, 3);
    zdeflate_send_tree(s, s.dyn_ltree.data(), s.l_max_code);
    zdeflate_send_tree(s, s.dyn_dtree.data(), s.d_max_code);
    auto entry = [](const tree_node& node) { return fmt::code_entry{node.code, node.len}; };
    zdeflate_compress_block(
        s, [&](unsigned n) { return entry(s.dyn_ltree[n]); }, [&](unsigned n) { return entry(s.dyn_dtree[n]); });
}

// Measure mode: the bits a block would take move the bit count, whole bytes go to the pending
// count; the bit buffer's contents no longer matter.
void count_bits(zdeflate_state& s, std::uint64_t bits) {
    // E.g. 5 bits held plus 20 counted make 25: three whole bytes go to pending and 1 bit remains.
    const std::uint64_t total = s.bi_valid + bits;
    s.pending += static_cast<std::size_t>(total >> 3);
    s.bi_valid = static_cast<unsigned>(total & 7);
    s.bi_buf = 0;
}

void count_stored_block(zdeflate_state& s, std::uint32_t length) {
    count_bits(s, block_header_bits);
    // E.g. 6 held bits plus the 3 header bits leave 1 bit, which is padded into a byte of its own
    // before LEN and NLEN.
    if (s.bi_valid != 0) ++s.pending;  // the padding to the byte boundary
    s.bi_valid = 0;
    s.pending += stored_length_bytes + length;
}

}  // namespace

void zdeflate_flush_block(zdeflate_state& s, const std::uint8_t* block, std::uint32_t stored_length, bool last,
                          uLong* measure_target) {
    // Measuring adds only this block's bytes; anything already pending is real output.
    const std::size_t pending_before = s.pending;
    // block is null when the block's start has slid out of the window; such a block can't be
    // stored.
    const bool storable = block != nullptr && stored_length <= fmt::max_stored_length;
    unsigned bit_length_count = 0;
    std::int64_t opt_bytes = 0;
    std::int64_t static_bytes = 0;
    if (s.level > 0 || !storable) {
        bit_length_count = build_block_trees(s);
        // Bits are rounded up to bytes with the header included; e.g. an opt_len of 1000 prices
        // (1003 + 7) >> 3 = 126 bytes.
        opt_bytes = (s.opt_len + block_header_bits + 7) >> 3;
        static_bytes = (s.static_len + block_header_bits + 7) >> 3;
    } else {
        // Level 0 stores every block: both codes are priced a byte above the stored block.
        opt_bytes = static_bytes = std::int64_t{stored_length} + stored_length_bytes + 1;
    }

    block_type type = block_type::dynamic;
    // Stored wins on a tie, and fixed beats dynamic on a tie; at level 0 a storable block is
    // always stored, since its price is one byte below the codes'.
    if (storable && std::int64_t{stored_length} + stored_length_bytes <= std::min(opt_bytes, static_bytes))
        type = block_type::stored;
    else if (static_bytes <= opt_bytes)
        type = block_type::fixed;

    if (measure_target == nullptr) {
        switch (type) {
        case block_type::stored: zdeflate_stored_block(s, block, stored_length, last); break;
        case block_type::fixed: write_fixed_block(s, last); break;
        case block_type::dynamic: write_dynamic_block(s, bit_length_count, last); break;
        }
    } else {
        switch (type) {
        case block_type::stored: count_stored_block(s, stored_length); break;
        case block_type::fixed: count_bits(s, block_header_bits + static_cast<std::uint64_t>(s.static_len)); break;
        case block_type::dynamic: count_bits(s, block_header_bits + static_cast<std::uint64_t>(s.opt_len)); break;
        }
    }
    // Runs on both paths, so each block starts with an empty tally.
    init_block(s);

    if (last) {
        if (measure_target == nullptr) {
            write_out_to_byte(s);
        } else {
            // Counts the padding of the final partial byte, as write_out_to_byte would write it.
            if (s.bi_valid != 0) ++s.pending;
            s.bi_valid = 0;
        }
    }
    if (measure_target != nullptr) {
        *measure_target += s.pending - pending_before;
        // Only pending is restored; bi_valid keeps the counted bit offset for the next measured
        // block.
        s.pending = pending_before;
    }
}

void write_empty_stored_block(zdeflate_state& s) { zdeflate_stored_block(s, nullptr, 0, false); }

// A fixed block holding only its end-of-block code; afterwards only whole bytes are stored, so 0
// to 7 bits stay held.
void zdeflate_align(zdeflate_state& s) {
    send_block_header(s, fmt::fixed_block, false);
    const fmt::code_entry eob = fmt::fixed_lit_len_code[fmt::end_block];
    zdeflate_send_bits(s, eob.code, eob.len);
    zdeflate_flush_bits(s);
}

}  // namespace zdeflate_detail
