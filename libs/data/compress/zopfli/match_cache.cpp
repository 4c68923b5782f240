// Cache growth: doubling whenever less than one full list (count and 512 values) is left.
#include "zopfli/match_cache.h"

#include <cstring>

#include "zopfli/bt_matchfinder.h"

namespace {

// One full list is its count entry plus the most values a single position may hold.
constexpr std::uint64_t full_list_entries = zopfli_max_match_values + 1;

}  // namespace

zopfli_status zopfli_match_cache_init(zopfli_match_cache* cache, std::uint64_t n) {
    cache->used = 0;
    cache->recorded = 0;
    // This guards n + 513 and the byte size of entries against overflow; the extra list leaves
    // room for the last position without growing.
    if (n > UINT64_MAX / 4) return zopfli_status::out_of_memory;
    return cache->entries.resize(n + full_list_entries) ? zopfli_status::ok
                                                        : zopfli_status::out_of_memory;
}

zopfli_status zopfli_match_cache_record(zopfli_match_cache* cache, const std::uint16_t* values,
                                        std::uint32_t count) {
    if (count > zopfli_max_match_values) return zopfli_status::internal_fault;
    // The check runs before every write so that the count and up to 512 values after it always
    // fit. A cache smaller than one list jumps to two lists; any other cache doubles.
    if (cache->entries.size() - cache->used < full_list_entries) {
        const std::uint64_t grown = cache->entries.size() < full_list_entries
                                        ? 2 * full_list_entries
                                        : 2 * cache->entries.size();
        if (!cache->entries.resize(grown)) return zopfli_status::out_of_memory;
    }
    // The count goes first so a replay can read it and then take exactly that many values.
    // recorded is set only when the recording closes, not here.
    cache->entries[cache->used++] = static_cast<std::uint16_t>(count);
    if (count != 0) std::memcpy(cache->entries.data() + cache->used, values, count * sizeof(std::uint16_t));
    cache->used += count;
    return zopfli_status::ok;
}
