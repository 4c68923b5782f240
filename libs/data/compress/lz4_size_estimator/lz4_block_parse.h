// The parse behind the size estimate: a greedy (optionally lazy) LZ4 block-format parse with a
// hash table of positions and, in the stronger modes, a hash chain. It only counts the bytes an
// LZ4 block of that parse would take; it can also hand back the sequences, from which a real
// LZ4 block can be written. Works in tables its caller owns and sizes; never allocates except
// to append sequences when asked for them, never prints, never throws anything of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// LZ4 block-format limits the parse honours, so that its sequences form a valid block: a match
// is at least 4 bytes, the last 5 bytes are always literals, and no match starts in the last 12.
inline constexpr std::size_t lz4_min_match = 4;
inline constexpr std::size_t lz4_last_literals = 5;
inline constexpr std::size_t lz4_match_find_limit = 12;

// Hash table of the parse: 2^16 positions, indexed by the top 16 bits of a multiplicative hash.
inline constexpr std::size_t lz4_hash_table_size = std::size_t {1} << 16;

// Largest position the parse can keep in its signed 32-bit tables.
inline constexpr std::size_t lz4_max_parse_size = 0x7FFFFFFF;

// How hard the parse searches.
struct lz4_search_settings {
    unsigned skip_exponent;   // the step between tried positions grows every 2^skip misses
    unsigned max_candidates;  // candidates compared per position (1: no chain)
    bool lazy;                // try the following positions for a longer match
};

// Modes 0 (fastest), 1 (default, also for every unknown mode), 2 (chain of 32) and 3 (chain of
// 256, lazy).
[[nodiscard]] lz4_search_settings lz4_settings_for_mode(int mode);

// One sequence of the parse: a run of literals, then a match `offset` bytes back. The last
// sequence holds the final literals alone (offset and match_length 0).
struct lz4_sequence {
    std::uint32_t literal_length;
    std::uint32_t offset;
    std::uint32_t match_length;
};

// Bytes of one sequence in an LZ4 block: token, literals, length bytes and offset.
[[nodiscard]] std::uint64_t lz4_sequence_cost(std::uint64_t literal_length, std::uint64_t match_length);
// Bytes of the final literal run: token, length bytes and the literals.
[[nodiscard]] std::uint64_t lz4_last_literals_cost(std::uint64_t literal_length);

// The parse's working memory: `table` of lz4_hash_table_size entries, and for settings with
// more than one candidate `chain` of at least `size` entries. The parse resets what it uses.
struct lz4_parse_tables {
    std::vector<std::int32_t> table;
    std::vector<std::int32_t> chain;
};

// Parses `size` bytes (13 to lz4_max_parse_size) and returns the LZ4 block size of the parse.
// Appends every sequence to `sequences` when it is not null (which may throw std::bad_alloc).
[[nodiscard]] std::uint64_t lz4_parse_block(const std::uint8_t* data, std::size_t size,
                                            const lz4_search_settings& settings, lz4_parse_tables& tables,
                                            std::vector<lz4_sequence>* sequences);
