// The optimal parse: for one sub-block and one cost model, the cheapest sequence of literals
// and matches that covers it, found as a shortest path over its positions, where every position
// is left by its literal or by any match the match finder reports there. One run fills a
// full-kind store. The iterated parse runs it many times with refined costs (recording the
// match lists once and replaying them after); short sub-blocks get one run under fixed codes.
//
// Owns nothing past a call except what it hands over: a finder saved in the caller's slot for
// the next sub-block of the same master block. Allocates the run's cost arrays, finder and
// store; any failed allocation or broken invariant is a status, and leaves the slot empty.
#pragma once

#include <cstdint>
#include <span>

#include "zopfli/bt_matchfinder.h"
#include "zopfli/lz77_store.h"
#include "zopfli/match_cache.h"
#include "zopfli/status.h"
#include "zopfli/symbol_stats.h"

enum class zopfli_run_mode : std::uint8_t {
    search = 0,  // match finder, no cache
    record = 1,  // match finder, every position's list recorded into the cache
    replay = 2,  // the cache's lists, no match finder
};

// Neighbour kind bits: how the sub-block sits among those one thread parses of a master block.
inline constexpr std::uint8_t zopfli_neighbour_before = 1;  // one was parsed just before it
inline constexpr std::uint8_t zopfli_neighbour_after = 2;   // another one follows it

// The finder one sub-block hands to the next sub-block of the same master block, so that the
// next one does not build its window again. It stands 258 positions before the next sub-block:
// those positions were searched with matches capped at the old end and are inserted again
// under the new one. One slot per compression call and thread.
struct zopfli_finder_slot {
    zopfli_bt_matchfinder finder;
    const unsigned char* data = nullptr;  // the input the finder reads
    std::uint64_t position = 0;           // input position of its cursor
    bool valid = false;
};

void zopfli_finder_slot_clear(zopfli_finder_slot* slot);

// One run over data[instart, inend) into `store` (emptied first). `path` needs
// inend - instart + 1 entries. `stats` null selects the fixed-code cost model. `cache` is
// needed by the record and replay modes. With a slot, neighbour kind bit 0 takes over the finder
// saved there and bit 1 saves one for the sub-block that starts at inend; without a slot the
// bits are ignored.
zopfli_status zopfli_lz77_optimal_run(const unsigned char* data, std::uint64_t instart,
                                      std::uint64_t inend, std::span<std::uint32_t> path,
                                      const zopfli_symbol_stats* stats, zopfli_lz77_store* store,
                                      zopfli_run_mode mode, zopfli_match_cache* cache,
                                      std::uint8_t neighbour_kind, zopfli_finder_slot* slot);

// One run under the fixed-code cost model, with a path of its own.
zopfli_status zopfli_lz77_optimal_fixed(const unsigned char* data, std::uint64_t instart,
                                        std::uint64_t inend, zopfli_lz77_store* store,
                                        std::uint8_t neighbour_kind, zopfli_finder_slot* slot);
