// Store growth, copies, symbol checks and histograms.
#include "zopfli/lz77_store.h"

#include <algorithm>
#include <cstring>

namespace {

// Compact length values fit 7 bits once the base of their symbol range is taken off: symbols
// up to 279 code lengths below 115, 280..283 lengths 115..226, 284 and 285 lengths 227..258.
constexpr int compact_value_shift = 9;
// The low 9 bits of a compact value hold the literal byte or the length symbol (at most 285), and
// the bits above hold the length less its range base: for length 200, symbol 283 with base 100
// gives 100 << 9 | 283 = 51483.
constexpr int compact_symbol_mask = (1 << compact_value_shift) - 1;
constexpr int compact_middle_first_symbol = 280;
constexpr int compact_high_first_symbol = 284;
constexpr int compact_middle_base = 100;
constexpr int compact_high_base = 200;

// This is the base taken off a length before it is stored: 200 for symbols 284 and 285, 100 for
// 280..283, and 0 below. The largest stored value, 226 - 100 = 126, still fits the 7 bits above
// the symbol.
constexpr int compact_base(int symbol) {
    if (symbol >= compact_high_first_symbol) return compact_high_base;
    if (symbol >= compact_middle_first_symbol) return compact_middle_base;
    return 0;
}

// Room for one more symbol; capacity doubles so appends cost amortised O(1).
zopfli_status grow_for_append(zopfli_lz77_store* store) {
    // Capacity is the length of litlens, so nothing is allocated until size has reached it.
    if (store->size < store->litlens.size()) return zopfli_status::ok;
    // An empty store starts with room for 1, then doubles to 2, 4, 8 and so on: a full 4-symbol
    // store reserves 8.
    const std::uint64_t capacity = store->size == 0 ? 1 : store->size * 2;
    return zopfli_lz77_store_reserve(store, capacity);
}

// A literal needs distance 0 and a byte value; a match needs a length within the DEFLATE range and
// a nonzero distance within the window.
bool valid_full_symbol(std::uint16_t litlen, std::uint16_t dist) {
    if (dist == 0) return litlen < 256;
    return litlen >= zopfli_min_match && litlen <= zopfli_max_match && dist <= zopfli_window_size;
}

// Besides the range checks, the stored offset must rebuild a length that maps back to the same
// symbol: symbol 280 with offset 5 gives length 105, which lies below 115 and so is refused.
bool valid_compact_symbol(std::uint16_t value, std::uint8_t dist_code) {
    if (dist_code == 0) return value < 256;
    const int symbol = value & compact_symbol_mask;
    if (symbol < zopfli_first_length_symbol || symbol > zopfli_last_length_symbol) return false;
    if (dist_code > zopfli_last_distance_symbol + 1) return false;
    const int length = (value >> compact_value_shift) + compact_base(symbol);
    return length >= zopfli_min_match && length <= zopfli_max_match &&
           zopfli_length_symbol(length) == symbol;
}

}  // namespace

// Cleaning first makes a reused store drop its old arrays before its kind changes.
void zopfli_lz77_store_init(zopfli_lz77_store* store, zopfli_store_kind kind) {
    zopfli_lz77_store_clean(store);
    store->kind = kind;
}

void zopfli_lz77_store_clean(zopfli_lz77_store* store) {
    store->litlens.reset();
    store->dists.reset();
    store->dist_codes.reset();
    store->size = 0;
}

// Reserve only grows, and only the array of the store's kind grows with litlens, so a compact
// store never allocates dists.
zopfli_status zopfli_lz77_store_reserve(zopfli_lz77_store* store, std::uint64_t count) {
    if (count <= store->litlens.size()) return zopfli_status::ok;
    if (!store->litlens.resize(count)) return zopfli_status::out_of_memory;
    const bool grown = store->kind == zopfli_store_kind::full ? store->dists.resize(count)
                                                              : store->dist_codes.resize(count);
    if (!grown) {
        // Keep both arrays the same length: the capacity is read from litlens.
        (void)store->litlens.resize(store->size);
        return zopfli_status::out_of_memory;
    }
    return zopfli_status::ok;
}

zopfli_status zopfli_lz77_store_copy(const zopfli_lz77_store& src, zopfli_lz77_store* dest) {
    // Copying a store onto itself is refused because the init below would free the arrays it is
    // about to read.
    if (src.kind != zopfli_store_kind::full || &src == dest) return zopfli_status::internal_fault;
    zopfli_lz77_store_init(dest, zopfli_store_kind::full);
    // This reserves exactly src.size, not a doubled capacity.
    ZOPFLI_TRY(zopfli_lz77_store_reserve(dest, src.size));
    // An empty src copies nothing, so memcpy never receives the data of arrays that may hold no
    // room.
    if (src.size != 0) {
        std::memcpy(dest->litlens.data(), src.litlens.data(), src.size * sizeof(std::uint16_t));
        std::memcpy(dest->dists.data(), src.dists.data(), src.size * sizeof(std::uint16_t));
    }
    dest->size = src.size;
    return zopfli_status::ok;
}

zopfli_status zopfli_store_lit_len_dist(std::uint16_t value, std::uint8_t dist_code,
                                        zopfli_lz77_store* store) {
    if (store->kind != zopfli_store_kind::compact || !valid_compact_symbol(value, dist_code)) {
        return zopfli_status::internal_fault;
    }
    // Room is made before the write, and size advances only after both arrays hold the symbol.
    ZOPFLI_TRY(grow_for_append(store));
    store->litlens[store->size] = value;
    store->dist_codes[store->size] = dist_code;
    ++store->size;
    return zopfli_status::ok;
}

zopfli_status zopfli_store_full_symbol(std::uint16_t litlen, std::uint16_t dist,
                                       zopfli_lz77_store* store) {
    if (store->kind != zopfli_store_kind::full || !valid_full_symbol(litlen, dist)) {
        return zopfli_status::internal_fault;
    }
    ZOPFLI_TRY(grow_for_append(store));
    store->litlens[store->size] = litlen;
    store->dists[store->size] = dist;
    ++store->size;
    return zopfli_status::ok;
}

// The distance symbol is stored plus one so that 0 still marks a literal; length and distance are
// not checked here.
zopfli_compact_match zopfli_compact_from_match(int length, int dist) {
    const int symbol = zopfli_length_symbol(length);
    const int stored = length - compact_base(symbol);
    return {static_cast<std::uint16_t>((stored << compact_value_shift) | symbol),
            static_cast<std::uint8_t>(zopfli_dist_symbol(dist) + 1)};
}

// This is the inverse of the packing: 51483 & 511 = 283, 51483 >> 9 = 100, and adding base 100
// gives 200.
int zopfli_compact_length(std::uint16_t value) {
    const int symbol = value & compact_symbol_mask;
    return (value >> compact_value_shift) + compact_base(symbol);
}

// i must be below store.size, since it is not checked. A literal (distance or distance code 0)
// covers one byte.
std::uint32_t zopfli_store_symbol_length(const zopfli_lz77_store& store, std::uint64_t i) {
    if (store.kind == zopfli_store_kind::full) {
        return store.dists[i] == 0 ? 1 : store.litlens[i];
    }
    return store.dist_codes[i] == 0 ? 1 : static_cast<std::uint32_t>(zopfli_compact_length(store.litlens[i]));
}

zopfli_status zopfli_verify_len_dist(const unsigned char* data, std::uint64_t datasize,
                                     std::uint64_t pos, std::uint32_t dist, std::uint32_t length) {
    // pos > datasize is tested before datasize - pos so that the subtraction cannot wrap. With pos
    // 10, dist 3 and length 5, data[7..12) is compared with data[10..15).
    if (dist == 0 || dist > pos || pos > datasize || length > datasize - pos) {
        return zopfli_status::internal_fault;
    }
    // Only reads: the two ranges may overlap (dist < length) and still be compared whole.
    return std::memcmp(data + pos - dist, data + pos, length) == 0 ? zopfli_status::ok
                                                                   : zopfli_status::internal_fault;
}

void zopfli_lz77_histogram(const zopfli_lz77_store& store, std::uint64_t lstart,
                           std::uint64_t lend, zopfli_ll_counts* ll_counts,
                           zopfli_d_counts* d_counts) {
    // Both tables are cleared whatever the range, so an empty range yields only the end-of-block
    // count.
    ll_counts->fill(0);
    d_counts->fill(0);
    // lend is clamped to size; an lstart at or beyond it skips both loops.
    lend = std::min(lend, store.size);
    if (store.kind == zopfli_store_kind::full) {
        for (std::uint64_t i = lstart; i < lend; ++i) {
            const std::uint16_t dist = store.dists[i];
            if (dist == 0) {
                ++(*ll_counts)[store.litlens[i]];
            } else {
                ++(*ll_counts)[zopfli_length_symbol(store.litlens[i])];
                ++(*d_counts)[zopfli_dist_symbol(dist)];
            }
        }
    } else {
        for (std::uint64_t i = lstart; i < lend; ++i) {
            // In the compact kind the low 9 bits already are the literal byte or length symbol, so
            // no mapping is needed, and the distance code minus one is the distance symbol.
            ++(*ll_counts)[store.litlens[i] & compact_symbol_mask];
            const std::uint8_t code = store.dist_codes[i];
            if (code != 0) ++(*d_counts)[code - 1];
        }
    }
    (*ll_counts)[zopfli_end_of_block] = 1;
}
