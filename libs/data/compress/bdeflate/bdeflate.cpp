// The compressor object's life and the entry points: level lookup, static code and distance
// table set-up, the short-input path, the size bound and the zlib wrapper.
#include "bdeflate/bdeflate.h"

#include <libdeflate.h>

#include <cstring>
#include <limits>
#include <new>

#include "bdeflate/bit_writer.h"
#include "bdeflate/block_output.h"
#include "bdeflate/compressor.h"
#include "bdeflate/huffman.h"
#include "bdeflate/parsers.h"

namespace f = bdeflate_format;

namespace {

// Inputs this short are cheaper stored than any code: the block header of a Huffman block
// alone costs about as much as the bytes.
constexpr std::size_t max_always_stored_length = 15;
// The bound counts one stored block header (5 bytes) per this many input bytes: blocks never
// end before it, and the longest stored block is a whole number of 65,535-byte pieces.
constexpr std::size_t bound_bytes_per_block = 10000;
constexpr std::size_t stored_header_bytes = 1 + f::stored_length_field_bytes;
// The final byte that pads the last bits.
constexpr std::size_t bound_padding_bytes = 1;

constexpr std::size_t zlib_header_bytes = 2;
constexpr std::size_t zlib_trailer_bytes = 4;
constexpr std::size_t zlib_framing_bytes = zlib_header_bytes + zlib_trailer_bytes;

// Static code frequencies that give exactly the fixed code lengths 8, 9, 7 and 8 (and 5 for
// every distance symbol) under the builder's limits.
void build_static_code(bdeflate_compressor& c) {
    bdeflate_frequencies freqs;
    for (unsigned sym = 0; sym < f::num_litlen_symbols; ++sym)
        freqs.litlen[sym] = sym < 144 ? 2 : sym < 256 ? 1 : sym < 280 ? 4 : 2;
    for (unsigned sym = 0; sym < f::num_offset_symbols; ++sym) freqs.offset[sym] = 1;
    bdeflate_make_huffman_code(f::num_litlen_symbols, f::max_litlen_codeword_length, freqs.litlen,
                               c.static_code.litlen_lengths, c.static_code.litlen_codewords);
    bdeflate_make_huffman_code(f::num_offset_symbols, f::max_offset_codeword_length, freqs.offset,
                               c.static_code.offset_lengths, c.static_code.offset_codewords);
}

void fill_offset_slots(bdeflate_compressor& c) {
    unsigned sym = 0;
    for (std::uint32_t distance = 1; distance <= f::window_size; ++distance) {
        while (sym + 1 < f::num_used_offset_symbols && f::offset_base[sym + 1] <= distance) ++sym;
        c.offset_slot[distance - 1] = static_cast<std::uint8_t>(sym);
    }
}

bdeflate_parser parser_of(bdeflate_parser_kind kind) {
    switch (kind) {
        case bdeflate_parser_kind::greedy: return bdeflate_compress_greedy;
        case bdeflate_parser_kind::lazy: return bdeflate_compress_lazy;
        case bdeflate_parser_kind::literals: return bdeflate_compress_literals;
        case bdeflate_parser_kind::near_optimal: return bdeflate_compress_near_optimal;
    }
    return bdeflate_compress_literals;
}

// zlib header per level: CM 8, CINFO 7 (32 KiB window), FLEVEL from the effort, FCHECK making
// the 16-bit value a multiple of 31, no dictionary.
struct zlib_header_row {
    unsigned first_level;  // rows apply from this level up to the next row's
    std::uint8_t second_byte;
};
constexpr std::uint8_t zlib_cmf = 0x78;
constexpr zlib_header_row zlib_headers[] = {{0, 0x01}, {2, 0x5E}, {6, 0x9C}, {8, 0xDA}};
constexpr bool zlib_headers_checked() {
    for (const auto& row : zlib_headers)
        if (((zlib_cmf << 8) | row.second_byte) % 31 != 0) return false;
    return true;
}
static_assert(zlib_headers_checked());

std::uint8_t zlib_second_byte(unsigned level) {
    std::uint8_t byte = zlib_headers[0].second_byte;
    for (const auto& row : zlib_headers)
        if (level >= row.first_level) byte = row.second_byte;
    return byte;
}

std::size_t saturating_add(std::size_t a, std::size_t b) {
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

}  // namespace

bdeflate_compressor* bdeflate_alloc_compressor(int level) {
    const auto params = bdeflate_find_level(level);
    if (!params) return nullptr;
    auto* c = new (std::nothrow) bdeflate_compressor;
    if (c == nullptr) return nullptr;
    c->parser = parser_of(params->parser);
    c->nice_match_length = params->nice_match_length;
    c->max_search_depth = params->max_search_depth;
    c->optimization_passes = params->optimization_passes;
    c->level = static_cast<unsigned>(level);
    // The literal parser needs only the sequence list of the hash-chain area.
    if (params->parser == bdeflate_parser_kind::near_optimal) {
        c->near_optimal.reset(new (std::nothrow) bdeflate_near_optimal_area);
    } else {
        c->hc.reset(new (std::nothrow) bdeflate_hc_area);
    }
    if (!c->near_optimal && !c->hc) {
        delete c;
        return nullptr;
    }
    fill_offset_slots(*c);
    build_static_code(*c);
    return c;
}

void bdeflate_free_compressor(bdeflate_compressor* c) { delete c; }

unsigned bdeflate_get_level(const bdeflate_compressor* c) { return c->level; }

std::size_t bdeflate_compress(bdeflate_compressor* c, const void* in, std::size_t in_length, void* out,
                              std::size_t out_room) {
    if (out_room < bdeflate_reserved_output_bytes) return 0;
    const auto* bytes = static_cast<const std::uint8_t*>(in);
    bdeflate_output_bitstream os;
    bdeflate_init_bitstream(os, static_cast<std::uint8_t*>(out), out_room);
    if (in_length <= max_always_stored_length) {
        bdeflate_write_stored_block(os, bytes, static_cast<std::uint32_t>(in_length), true);
    } else {
        c->parser(*c, bytes, in_length, os);
    }
    return bdeflate_finish_bitstream(os);
}

std::size_t bdeflate_compress_bound(const bdeflate_compressor*, std::size_t in_length) {
    const std::size_t blocks = in_length == 0 ? 1 : (in_length - 1) / bound_bytes_per_block + 1;
    std::size_t bound = saturating_add(in_length, bound_padding_bytes + bdeflate_reserved_output_bytes);
    if (blocks > std::numeric_limits<std::size_t>::max() / stored_header_bytes)
        return std::numeric_limits<std::size_t>::max();
    return saturating_add(bound, stored_header_bytes * blocks);
}

std::size_t bdeflate_zlib_compress(bdeflate_compressor* c, const void* in, std::size_t in_length, void* out,
                                   std::size_t out_room) {
    if (out_room <= zlib_framing_bytes) return 0;
    auto* o = static_cast<std::uint8_t*>(out);
    const std::size_t raw = bdeflate_compress(c, in, in_length, o + zlib_header_bytes, out_room - zlib_framing_bytes);
    if (raw == 0) return 0;
    o[0] = zlib_cmf;
    o[1] = zlib_second_byte(c->level);
    const std::uint32_t adler = libdeflate_adler32(1, in, in_length);
    std::uint8_t* trailer = o + zlib_header_bytes + raw;
    for (std::size_t i = 0; i < zlib_trailer_bytes; ++i)
        trailer[i] = static_cast<std::uint8_t>(adler >> (8 * (zlib_trailer_bytes - 1 - i)));
    return raw + zlib_framing_bytes;
}

std::size_t bdeflate_zlib_compress_bound(const bdeflate_compressor* c, std::size_t in_length) {
    return saturating_add(bdeflate_compress_bound(c, in_length), zlib_framing_bytes);
}
