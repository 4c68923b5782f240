// The cheap parse. Two hash chains feed it: a main chain keyed by 4-byte words over the
// 32 KB window, walked at most `max_chain_candidates` steps, and a near chain keyed by 3-byte
// prefixes over the last 1 KB, asked only when the main chain found nothing, so that short
// close repeats are still caught. Positions are hashed lazily, just before a search needs
// them, so the long stretches a match jumps over cost one insertion each and no search.
//
// The lazy step: a match found at p is held back one position; if p + 1 starts a match that is
// worth more than one byte longer, p becomes a literal and the new match is held instead.
// Far 4- and 5-byte matches count one byte shorter in that comparison, since their distance
// extra bits make them barely cheaper than literals.
#include "zopfli/lazy_parse.h"

#include <array>
#include <cstring>
#include <limits>

#include "zopfli/match_length.h"

namespace {

// Golden-ratio multiplier: spreads words that differ in few bits over the whole key range.
constexpr std::uint32_t hash_multiplier = 0x9E3779B1u;
constexpr int main_hash_bits = 16;
constexpr std::uint32_t main_hash_size = 1u << main_hash_bits;
// Chain links are kept per position modulo the window: a position older than the window is
// never walked, so its slot can be reused.
constexpr std::uint32_t main_link_count = zopfli_window_size;
constexpr std::uint32_t main_max_distance = zopfli_max_distance;
// Bounds the chain walk: long enough to find most good matches in image rows, short enough
// that the cheap parse stays a small part of the encoder's time.
constexpr int max_chain_candidates = 650;
constexpr int near_hash_bits = 10;
constexpr std::uint32_t near_size = 1u << near_hash_bits;
constexpr std::uint32_t near_max_distance = near_size - 1;
constexpr std::uint32_t near_key_mask = 0xFFFFFFu;
// Bytes a main-chain candidate must share before the prefix compare starts: the whole word.
constexpr std::uint32_t word_bytes = 4;

// A short far match counts one byte shorter in the lazy comparison.
struct far_discount {
    std::uint32_t length;
    std::uint32_t beyond_distance;
};
constexpr std::array<far_discount, 2> far_discounts = {{{4, 2048}, {5, 4096}}};

struct found_match {
    std::uint32_t length = 0;  // 0: none
    std::uint32_t dist = 0;
};

std::uint32_t effective_length(found_match m) {
    for (const far_discount& d : far_discounts) {
        if (m.length == d.length && m.dist > d.beyond_distance) return m.length - 1;
    }
    return m.length;
}

struct hash_tables {
    std::array<std::uint32_t, main_hash_size> main_heads;
    std::array<std::uint16_t, main_link_count> main_links;
    std::array<std::uint32_t, near_size> near_heads;
    std::array<std::uint16_t, near_size> near_links;
};

class lazy_parser {
public:
    // `in` points at the window start; positions are relative to it so that they fit 32 bits.
    lazy_parser(const Zopflioptions& options, const unsigned char* data, std::uint64_t base,
                std::uint32_t start, std::uint32_t size, zopfli_lz77_store* store)
        : in_(data + base), data_(data), base_(base), start_(start), size_(size),
          lazy_limit_(options.lazy_match_limit), store_(store) {
        std::memset(&tables_, 0, sizeof tables_);
    }

    zopfli_status run();

private:
    std::uint32_t word(std::uint32_t p) const {
        return static_cast<std::uint32_t>(in_[p]) | static_cast<std::uint32_t>(in_[p + 1]) << 8 |
               static_cast<std::uint32_t>(in_[p + 2]) << 16 |
               static_cast<std::uint32_t>(in_[p + 3]) << 24;
    }
    std::uint32_t triple(std::uint32_t p) const {
        return static_cast<std::uint32_t>(in_[p]) | static_cast<std::uint32_t>(in_[p + 1]) << 8 |
               static_cast<std::uint32_t>(in_[p + 2]) << 16;
    }
    static std::uint32_t main_key(std::uint32_t w) { return (w * hash_multiplier) >> (32 - main_hash_bits); }
    static std::uint32_t near_key(std::uint32_t t) {
        return ((t & near_key_mask) * hash_multiplier) >> (32 - near_hash_bits);
    }

    void insert_main_before(std::uint32_t p);
    void insert_near_before(std::uint32_t p);
    found_match search_main(std::uint32_t p, std::uint32_t beat);
    found_match search_near(std::uint32_t p);
    bool main_rejects(std::uint32_t p, std::uint32_t beat, std::uint32_t window_start) const;

    zopfli_status emit_literal(std::uint32_t p);
    zopfli_status emit_match(std::uint32_t p, found_match m);
    zopfli_status emit_longest_run(std::uint32_t* p, found_match m);

    hash_tables tables_;
    const unsigned char* in_;
    const unsigned char* data_;
    std::uint64_t base_;
    std::uint32_t start_;
    std::uint32_t size_;
    std::int32_t lazy_limit_;
    zopfli_lz77_store* store_;
    std::uint32_t main_next_ = 0;  // next position to enter into the main chain
    std::uint32_t near_next_ = 0;  // next position to enter into the near chain
};

void lazy_parser::insert_main_before(std::uint32_t p) {
    for (std::uint32_t q = main_next_; q < p; ++q) {
        const std::uint32_t key = main_key(word(q));
        const std::uint32_t back = q - tables_.main_heads[key];
        tables_.main_links[q % main_link_count] =
            static_cast<std::uint16_t>(back < main_max_distance ? back : main_max_distance);
        tables_.main_heads[key] = q;
    }
    if (p > main_next_) main_next_ = p;
}

void lazy_parser::insert_near_before(std::uint32_t p) {
    // Older positions could never be used: the near chain only reaches 1,023 bytes back.
    std::uint32_t q = p > near_max_distance && p - near_max_distance > near_next_ ? p - near_max_distance
                                                                                   : near_next_;
    for (; q < p; ++q) {
        const std::uint32_t key = near_key(triple(q));
        const std::uint32_t back = q - tables_.near_heads[key];
        tables_.near_links[q % near_size] =
            static_cast<std::uint16_t>(back < near_max_distance ? back : near_max_distance);
        tables_.near_heads[key] = q;
    }
    if (p > near_next_) near_next_ = p;
}

// A candidate longer than `beat` shares the word at beat - 3 with p, so that word's newest
// occurrence must be recent enough to hold one; when it is not, the chain need not be walked.
bool lazy_parser::main_rejects(std::uint32_t p, std::uint32_t beat,
                               std::uint32_t window_start) const {
    const std::uint32_t shift = beat - zopfli_min_match;
    return tables_.main_heads[main_key(word(p + shift))] < window_start + shift;
}

found_match lazy_parser::search_main(std::uint32_t p, std::uint32_t beat) {
    found_match best;
    const std::uint32_t remaining = size_ - p;
    const std::uint32_t limit = remaining < zopfli_max_match ? remaining : zopfli_max_match;
    // Nothing can be longer than `beat`; this also keeps every word read below inside the data.
    if (limit <= beat) return best;
    insert_main_before(p);
    const std::uint32_t window_start = p > main_max_distance ? p - main_max_distance : 0;
    if (main_rejects(p, beat, window_start)) return best;

    const std::uint32_t w = word(p);
    std::uint32_t c = tables_.main_heads[main_key(w)];
    for (int step = 0; step < max_chain_candidates; ++step) {
        if (c < window_start || c >= p) break;
        const std::uint32_t shift = beat - zopfli_min_match;
        if (word(c) == w && word(c + shift) == word(p + shift)) {
            const std::uint32_t len = zopfli_common_prefix(in_ + c, in_ + p, word_bytes, limit);
            if (len > beat) {
                best = {len, p - c};
                beat = len;
                if (len == limit || main_rejects(p, beat, window_start)) break;
            }
        }
        const std::uint32_t link = tables_.main_links[c % main_link_count];
        if (link == 0 || link > c) break;
        c -= link;
    }
    return best;
}

found_match lazy_parser::search_near(std::uint32_t p) {
    insert_near_before(p);
    const std::uint32_t window_start = p > near_max_distance ? p - near_max_distance : 0;
    const std::uint32_t t = triple(p);
    std::uint32_t c = tables_.near_heads[near_key(t)];
    while (c >= window_start && c < p) {
        if (triple(c) == t) return {zopfli_min_match, p - c};
        const std::uint32_t link = tables_.near_links[c % near_size];
        if (link == 0 || link > c) break;
        c -= link;
    }
    return {};
}

zopfli_status lazy_parser::emit_literal(std::uint32_t p) {
    return zopfli_store_lit_len_dist(in_[p], 0, store_);
}

zopfli_status lazy_parser::emit_match(std::uint32_t p, found_match m) {
    ZOPFLI_TRY(zopfli_verify_len_dist(data_, base_ + size_, base_ + p, m.dist, m.length));
    const zopfli_compact_match c = zopfli_compact_from_match(static_cast<int>(m.length),
                                                             static_cast<int>(m.dist));
    return zopfli_store_lit_len_dist(c.value, c.dist_code, store_);
}

// A longest match is taken at once; at distance 1 the run it copies is followed with further
// longest matches for as long as it lasts, without searching.
zopfli_status lazy_parser::emit_longest_run(std::uint32_t* p, found_match m) {
    ZOPFLI_TRY(emit_match(*p, m));
    *p += m.length;
    if (m.dist != 1) return zopfli_status::ok;
    while (size_ - *p >= zopfli_max_match &&
           std::memcmp(in_ + *p - 1, in_ + *p, zopfli_max_match) == 0) {
        ZOPFLI_TRY(emit_match(*p, m));
        *p += zopfli_max_match;
    }
    return zopfli_status::ok;
}

zopfli_status lazy_parser::run() {
    std::uint32_t p = start_;
    found_match pending;  // a match found at p - 1, held back for one position
    while (p < size_) {
        const std::uint32_t remaining = size_ - p;
        const std::uint32_t beat = pending.length != 0 ? pending.length : zopfli_min_match;
        const found_match found = remaining >= word_bytes ? search_main(p, beat) : found_match{};

        if (pending.length != 0) {
            if (found.length == zopfli_max_match) {
                ZOPFLI_TRY(emit_literal(p - 1));
                pending = {};
                ZOPFLI_TRY(emit_longest_run(&p, found));
            } else if (found.length != 0 && effective_length(found) > pending.length + 1) {
                ZOPFLI_TRY(emit_literal(p - 1));
                pending = found;
                ++p;
            } else {
                ZOPFLI_TRY(emit_match(p - 1, pending));
                p = p - 1 + pending.length;
                pending = {};
            }
            continue;
        }

        found_match m = found;
        if (m.length == 0 && remaining >= zopfli_min_match) m = search_near(p);
        if (m.length == 0) {
            ZOPFLI_TRY(emit_literal(p));
            ++p;
        } else if (m.length == zopfli_max_match) {
            ZOPFLI_TRY(emit_longest_run(&p, m));
        } else if (static_cast<std::int64_t>(m.length) < lazy_limit_) {
            pending = m;
            ++p;
        } else {
            ZOPFLI_TRY(emit_match(p, m));
            p += m.length;
        }
    }
    return zopfli_status::ok;
}

}  // namespace

zopfli_status zopfli_lz77_lazy(const Zopflioptions& options, const unsigned char* data,
                               std::uint64_t start, std::uint64_t end, zopfli_lz77_store* store) {
    if (store->kind != zopfli_store_kind::compact || end < start) return zopfli_status::internal_fault;
    if (start == end) return zopfli_status::ok;
    const std::uint64_t base = start > zopfli_window_size ? start - zopfli_window_size : 0;
    // Positions are 32-bit offsets from the window start; master blocks are far smaller.
    if (end - base >= std::numeric_limits<std::uint32_t>::max()) return zopfli_status::internal_fault;
    // The tables (326 KB) live on this call's stack: rebuilt per call, never allocated.
    lazy_parser parser(options, data, base, static_cast<std::uint32_t>(start - base),
                       static_cast<std::uint32_t>(end - base), store);
    return parser.run();
}
