// The LZ77 store: the list of symbols (literal bytes and length/distance matches) that every
// zopfli stage hands to the next. Two kinds share the record: the full kind keeps exact
// lengths and distances (optimal parses, block writer); the compact kind keeps a symbol-level
// form in 3 bytes per symbol (the cheap parse the splitter measures). Owns its arrays; moves,
// never copies implicitly. Every symbol in a store is valid by construction: the functions
// below are the only writers, and they refuse anything DEFLATE cannot code.
#pragma once

#include <cstdint>

#include "zopfli/deflate_symbols.h"
#include "zopfli/heap_array.h"
#include "zopfli/status.h"

enum class zopfli_store_kind : std::uint8_t { full = 0, compact = 1 };

struct zopfli_lz77_store {
    // Full: the literal byte, or the match length 3..258.
    // Compact: the literal byte, or (stored << 9) | length symbol, stored being the length
    // less 0, 100 or 200 by the symbol's range so that it fits 7 bits.
    heap_array<std::uint16_t> litlens;
    heap_array<std::uint16_t> dists;       // full kind: 0 for a literal, else 1..32768
    heap_array<std::uint8_t> dist_codes;   // compact kind: 0 for a literal, else symbol + 1
    std::uint64_t size = 0;                // symbols held; the arrays may hold more room
    zopfli_store_kind kind = zopfli_store_kind::full;
};

// Empties the store and sets its kind.
void zopfli_lz77_store_init(zopfli_lz77_store* store,
                            zopfli_store_kind kind = zopfli_store_kind::full);
// Frees both arrays; the store is empty afterwards and keeps its kind.
void zopfli_lz77_store_clean(zopfli_lz77_store* store);
// Replaces dest by an exact copy of the full-kind store src.
zopfli_status zopfli_lz77_store_copy(const zopfli_lz77_store& src, zopfli_lz77_store* dest);
// Makes room for `count` symbols in all (so later appends up to that count never allocate).
zopfli_status zopfli_lz77_store_reserve(zopfli_lz77_store* store, std::uint64_t count);

// Appends one compact symbol: `value` as litlens holds it, `dist_code` the distance symbol
// + 1 (0 for a literal).
zopfli_status zopfli_store_lit_len_dist(std::uint16_t value, std::uint8_t dist_code,
                                        zopfli_lz77_store* store);
// Appends one full symbol: a literal (dist 0, litlen < 256) or a match.
zopfli_status zopfli_store_full_symbol(std::uint16_t litlen, std::uint16_t dist,
                                       zopfli_lz77_store* store);

// Compact form of a match of the given length and distance.
struct zopfli_compact_match {
    std::uint16_t value;
    std::uint8_t dist_code;
};
[[nodiscard]] zopfli_compact_match zopfli_compact_from_match(int length, int dist);
// Length of a compact match value.
[[nodiscard]] int zopfli_compact_length(std::uint16_t value);

// Bytes of input that symbol i covers: 1 for a literal, else the match length.
[[nodiscard]] std::uint32_t zopfli_store_symbol_length(const zopfli_lz77_store& store,
                                                       std::uint64_t i);

// ok when the match of `length` bytes at `pos`, `dist` back, lies inside data[0, datasize)
// and equals the bytes it copies.
zopfli_status zopfli_verify_len_dist(const unsigned char* data, std::uint64_t datasize,
                                     std::uint64_t pos, std::uint32_t dist, std::uint32_t length);

// Symbol counts of store symbols [lstart, lend), with the end-of-block count set to 1.
void zopfli_lz77_histogram(const zopfli_lz77_store& store, std::uint64_t lstart,
                           std::uint64_t lend, zopfli_ll_counts* ll_counts,
                           zopfli_d_counts* d_counts);
