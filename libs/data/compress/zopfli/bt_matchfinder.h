// The optimal parse's match finder: per 3-byte hash bucket, a binary search tree of the
// positions of the last 32 KB, ordered by the bytes that follow them, with the newest position
// at the root. One walk from the root finds, for every match length worth reporting, the
// nearest position that has it, and re-links the tree with the current position as the new
// root. The finder advances one position per search (or n per skip), so the parse drives it in
// input order. Owns one heap block of tables; never reads before the position it started at or
// at or after `end`.
#pragma once

#include <array>
#include <cstdint>

#include "zopfli/deflate_symbols.h"
#include "zopfli/heap_array.h"
#include "zopfli/status.h"

inline constexpr std::uint32_t zopfli_bt_hash_size = 1u << 15;
inline constexpr std::uint32_t zopfli_bt_slots = zopfli_window_size;
// Position counters start here, so that 0 (an empty head) is never inside the window.
inline constexpr std::uint32_t zopfli_bt_counter_start = zopfli_window_size;
// Most 16-bit values one search writes: (length, distance) pairs of lengths 3..258.
inline constexpr std::size_t zopfli_max_match_values = 2 * (zopfli_max_match - zopfli_min_match + 1);

// (length, distance) pairs of one position, lengths strictly increasing.
using zopfli_match_list = std::array<std::uint16_t, zopfli_max_match_values>;

struct zopfli_bt_matchfinder {
    const unsigned char* cursor = nullptr;  // the position the next call works on
    const unsigned char* end = nullptr;     // matches never reach past it
    const unsigned char* begin = nullptr;   // first position the finder has seen
    std::uint32_t count = 0;                // position counter of the cursor
    std::uint32_t node = 0;                 // slot of the cursor's node: count modulo 32,768
    // Heads (one counter per bucket, 0 = empty) followed by the links (smaller and larger
    // child counters per slot).
    heap_array<std::uint32_t> tables;

    std::uint32_t* heads() { return tables.data(); }
    const std::uint32_t* heads() const { return tables.data(); }
    std::uint32_t* links() { return tables.data() + zopfli_bt_hash_size; }
    const std::uint32_t* links() const { return tables.data() + zopfli_bt_hash_size; }
};

// A finder at `cursor` with an empty window; fails only when its tables cannot be allocated.
zopfli_status zopfli_bt_matchfinder_init(zopfli_bt_matchfinder* mf, const unsigned char* cursor,
                                         const unsigned char* end);
void zopfli_bt_matchfinder_free(zopfli_bt_matchfinder* mf);
// `out` becomes an independent copy of `mf`.
zopfli_status zopfli_bt_matchfinder_copy(const zopfli_bt_matchfinder& mf,
                                         zopfli_bt_matchfinder* out);
// Forgets every position and starts again at `cursor` (the counter back at its start).
void zopfli_bt_matchfinder_restart(zopfli_bt_matchfinder* mf, const unsigned char* cursor);

// The matches at the cursor, as the number of 16-bit values written; advances one position.
// With fewer than 3 bytes left it returns 0 and does not advance.
std::uint32_t zopfli_bt_matchfinder_get_matches(zopfli_bt_matchfinder* mf, zopfli_match_list* out);
// As get_matches, for a position whose byte repeats the one before: the run at distance 1
// comes first, found without searching, and positions inside the run are placed without
// comparing. Falls back to get_matches when the run is shorter than 3 bytes.
std::uint32_t zopfli_bt_matchfinder_get_matches_rle(zopfli_bt_matchfinder* mf,
                                                    zopfli_match_list* out);
// As get_matches, when the caller knows that this position has a 258-byte match at distance
// `dist` (and 258 bytes remain): that candidate is reported without comparing and ends the walk.
std::uint32_t zopfli_bt_matchfinder_get_matches_hint(zopfli_bt_matchfinder* mf,
                                                     zopfli_match_list* out, std::uint32_t dist);
// Inserts n positions without reporting matches; leaves the same state as n searches wherever
// 3 or more bytes remain, only advances where fewer do, and stops at the end.
void zopfli_bt_matchfinder_skip(zopfli_bt_matchfinder* mf, std::uint64_t n);
// Inserts n positions of a run of one byte value that continues at least 258 bytes past each
// of them, without comparing bytes; the result equals that of zopfli_bt_matchfinder_skip.
void zopfli_bt_matchfinder_skip_run(zopfli_bt_matchfinder* mf, std::uint64_t n);
