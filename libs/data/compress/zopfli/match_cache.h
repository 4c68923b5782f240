// The match cache of an iterated optimal parse: the match lists the first run found, position
// by position, so that every later run of the same sub-block replays them instead of searching.
// Each visited position holds its count of 16-bit values followed by its (length, distance)
// pairs. Owned by the caller for one sub-block.
#pragma once

#include <cstdint>

#include "zopfli/heap_array.h"
#include "zopfli/status.h"

struct zopfli_match_cache {
    heap_array<std::uint16_t> entries;
    std::uint64_t used = 0;      // entries written (recording) or read (replaying)
    std::uint64_t recorded = 0;  // entries the last recording left; a replay reads no further
};

// An empty cache with room for a sub-block of n bytes (n + 513 entries).
zopfli_status zopfli_match_cache_init(zopfli_match_cache* cache, std::uint64_t n);
// Appends one position's list of `count` values.
zopfli_status zopfli_match_cache_record(zopfli_match_cache* cache, const std::uint16_t* values,
                                        std::uint32_t count);
