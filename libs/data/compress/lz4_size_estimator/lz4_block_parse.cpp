#include "lz4_block_parse.h"

#include <algorithm>
#include <array>

namespace {

// Knuth's multiplicative constant (2^32 / golden ratio, odd): spreads 4-byte words over the
// table's top 16 bits.
constexpr std::uint32_t hash_multiplier = 2654435761u;
constexpr unsigned hash_shift = 32 - 16;
static_assert(lz4_hash_table_size == std::size_t {1} << (32 - hash_shift));

// An LZ4 offset is a 16-bit field; 0 is not an offset.
constexpr std::size_t max_offset = 65535;
constexpr std::int32_t empty_slot = -1;

// A token holds lengths up to 15; longer ones continue in bytes of up to 255 each.
constexpr std::uint64_t token_length_limit = 15;
constexpr std::uint64_t length_byte_limit = 255;
constexpr std::uint64_t token_bytes = 1;
constexpr std::uint64_t offset_bytes = 2;

// One row per mode, indexed by the mode number. A skip exponent of 31 never lets the step grow:
// the chained modes try every other position however long they miss.
constexpr std::array<lz4_search_settings, 4> mode_settings = {{
    {6, 1, false},    // 0: fastest; incompressible data is skipped over quickly
    {7, 1, false},    // 1: default
    {31, 32, false},  // 2: chain of 32 candidates
    {31, 256, true},  // 3: chain of 256 candidates, lazy matching
}};
constexpr int default_mode = 1;

std::uint32_t read_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::size_t hash_of(const std::uint8_t* p) { return (read_le32(p) * hash_multiplier) >> hash_shift; }

struct lz4_match {
    std::size_t start = 0;
    std::size_t candidate = 0;
    std::size_t length = 0;  // 0: none
};

class block_parser {
public:
    block_parser(const std::uint8_t* data, std::size_t size, const lz4_search_settings& settings,
                 lz4_parse_tables& tables)
        : data_(data),
          size_(size),
          settings_(settings),
          table_(tables.table.data()),
          chain_(settings.max_candidates > 1 ? tables.chain.data() : nullptr),
          search_limit_(size - lz4_match_find_limit),
          length_limit_(size - lz4_last_literals) {
        std::fill_n(table_, lz4_hash_table_size, empty_slot);
        if (chain_) std::fill_n(chain_, size, empty_slot);
    }

    std::uint64_t run(std::vector<lz4_sequence>* sequences) {
        std::uint64_t total = 0;
        std::size_t anchor = 0;
        std::size_t ip = 1;  // position 0 is never hashed: a match needs an earlier position
        for (;;) {
            lz4_match m = find_match(ip);
            if (m.length == 0) break;
            if (settings_.lazy) m = improve_lazily(m);
            catch_up(m, anchor);
            const std::size_t literals = m.start - anchor;
            total += lz4_sequence_cost(literals, m.length);
            if (sequences)
                sequences->push_back({static_cast<std::uint32_t>(literals),
                                      static_cast<std::uint32_t>(m.start - m.candidate),
                                      static_cast<std::uint32_t>(m.length)});
            ip = m.start + m.length;
            anchor = ip;
            if (ip >= search_limit_) break;
            // Seed the table close behind the match's end, where the next match often begins.
            // A match is at least 4 bytes long, so ip - 2 always lies after position 0.
            insert_into_table(ip - 2);
        }
        const std::size_t rest = size_ - anchor;
        total += lz4_last_literals_cost(rest);
        if (sequences) sequences->push_back({static_cast<std::uint32_t>(rest), 0, 0});
        return total;
    }

private:
    void insert_into_table(std::size_t ip) { table_[hash_of(data_ + ip)] = static_cast<std::int32_t>(ip); }

    // Hashes ip into the table (and the chain), then compares the earlier positions of the same
    // hash; the longest match wins, the first among equals.
    lz4_match insert_and_search(std::size_t ip) {
        const std::size_t slot = hash_of(data_ + ip);
        std::int32_t candidate = table_[slot];
        if (chain_) chain_[ip] = candidate;
        table_[slot] = static_cast<std::int32_t>(ip);

        lz4_match best;
        const std::uint32_t word = read_le32(data_ + ip);
        for (unsigned tried = 0; tried < settings_.max_candidates && candidate != empty_slot; ++tried) {
            const auto c = static_cast<std::size_t>(candidate);
            // A position the lazy step hashed ahead of a match that the catch-up then moved
            // back can be met again: it may sit at or after ip (even link to itself) and is no
            // match, but its chain may still lead to older, usable positions.
            if (c < ip) {
                if (ip - c > max_offset) break;  // older ones are further still
                if (read_le32(data_ + c) == word) {
                    const std::size_t length = common_length(c, ip);
                    if (length > best.length) best = {ip, c, length};
                }
            }
            if (!chain_) break;
            candidate = chain_[c];
        }
        return best;
    }

    std::size_t common_length(std::size_t candidate, std::size_t ip) const {
        std::size_t length = lz4_min_match;
        while (ip + length < length_limit_ && data_[ip + length] == data_[candidate + length]) ++length;
        return length;
    }

    // Tries positions from ip on, with a step that grows the longer no match turns up; stops
    // (length 0) once the next position would reach the last 12 bytes.
    lz4_match find_match(std::size_t ip) {
        const unsigned skip = settings_.skip_exponent;
        std::uint64_t attempts = std::uint64_t {1} << skip;
        for (;;) {
            const std::size_t step = static_cast<std::size_t>(attempts >> skip) + 1;
            ++attempts;
            const std::size_t next = ip + step;
            if (next > search_limit_) return {};
            const lz4_match m = insert_and_search(ip);
            if (m.length >= lz4_min_match) return m;
            ip = next;
        }
    }

    // Moves on one position at a time while each finds a strictly longer match.
    lz4_match improve_lazily(lz4_match m) {
        for (std::size_t ip = m.start + 1; ip <= search_limit_; ++ip) {
            const lz4_match later = insert_and_search(ip);
            if (later.length <= m.length) break;
            m = later;
        }
        return m;
    }

    // Extends the match backwards over equal bytes into the pending literals. The length is
    // kept as measured, so the match ends earlier by as much as it starts earlier.
    void catch_up(lz4_match& m, std::size_t anchor) const {
        while (m.start > anchor && m.candidate > 0 && data_[m.start - 1] == data_[m.candidate - 1]) {
            --m.start;
            --m.candidate;
        }
    }

    const std::uint8_t* data_;
    std::size_t size_;
    lz4_search_settings settings_;
    std::int32_t* table_;
    std::int32_t* chain_;
    std::size_t search_limit_;  // no match starts beyond this position
    std::size_t length_limit_;  // no match reaches this position
};

std::uint64_t extra_length_bytes(std::uint64_t length) {
    return length >= token_length_limit ? (length - token_length_limit) / length_byte_limit + 1 : 0;
}

}  // namespace

lz4_search_settings lz4_settings_for_mode(int mode) {
    const bool known = mode >= 0 && mode < static_cast<int>(mode_settings.size());
    return mode_settings[static_cast<std::size_t>(known ? mode : default_mode)];
}

std::uint64_t lz4_sequence_cost(std::uint64_t literal_length, std::uint64_t match_length) {
    return literal_length + token_bytes + offset_bytes + extra_length_bytes(literal_length) +
           extra_length_bytes(match_length - lz4_min_match);
}

std::uint64_t lz4_last_literals_cost(std::uint64_t literal_length) {
    return literal_length + token_bytes + extra_length_bytes(literal_length);
}

std::uint64_t lz4_parse_block(const std::uint8_t* data, std::size_t size, const lz4_search_settings& settings,
                              lz4_parse_tables& tables, std::vector<lz4_sequence>* sequences) {
    block_parser parser(data, size, settings, tables);
    return parser.run(sequences);
}
