// The trees are treaps: ordered by the suffix that follows each position, with the newer
// position always above the older. Searching for the cursor's suffix from the root visits
// exactly the positions that are closer to it in suffix order than every newer position; the
// nearest position with a match of length k is such a position, so one walk reports, for each
// length, the nearest distance. The walk splits the tree around the cursor as it goes (every
// visited node hangs on the smaller or the larger side of the new root) and stops when it leaves
// the window: everything below a node is older than it.
//
// When a candidate matches the whole maximum length, the new node takes its place and children:
// the two are equal as far as any later search can tell, and the newer one is nearer.
#include "zopfli/bt_matchfinder.h"

#include <algorithm>
#include <cstring>

#include "zopfli/match_length.h"

namespace {

constexpr std::uint32_t slot_mask = zopfli_bt_slots - 1;
constexpr std::uint32_t hash_mask = zopfli_bt_hash_size - 1;
constexpr std::uint32_t table_entries = zopfli_bt_hash_size + 2 * zopfli_bt_slots;
constexpr std::uint32_t hash_bytes = 3;

constexpr std::array<std::uint32_t, 256> build_crc_table() {
    // The reflected CRC-32 polynomial: its byte table scatters the middle byte of the key.
    constexpr std::uint32_t polynomial = 0xEDB88320u;
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? polynomial ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}
constexpr auto crc_table = build_crc_table();
static_assert(crc_table[1] == 0x77073096u);

std::uint32_t hash3(const unsigned char* p) {
    return ((static_cast<std::uint32_t>(p[0]) << 8 | p[2]) ^ crc_table[p[1]]) & hash_mask;
}

std::uint32_t max_length_at(const zopfli_bt_matchfinder& mf) {
    if (mf.cursor >= mf.end) return 0;
    const std::uint64_t remaining = static_cast<std::uint64_t>(mf.end - mf.cursor);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, zopfli_max_match));
}

void advance(zopfli_bt_matchfinder* mf) {
    ++mf->count;
    mf->node = (mf->node + 1) & slot_mask;
    ++mf->cursor;
}

// The open ends of the new root: where the next node found smaller (larger) than the cursor
// is hung, and the common-prefix length every node between the two sides shares with it.
struct open_ends {
    std::uint32_t* smaller;
    std::uint32_t* larger;
    std::uint32_t smaller_len = 0;
    std::uint32_t larger_len = 0;
};

// A run of `length` copies of `byte` starting at the cursor, for the run shortcut.
struct cursor_run {
    int byte = -1;  // -1: no run
    std::uint32_t length = 0;
};

class tree_walk {
public:
    tree_walk(zopfli_bt_matchfinder* mf, std::uint32_t maxlen, std::uint16_t* out,
              std::uint32_t best_len)
        : mf_(mf), links_(mf->links()), maxlen_(maxlen), out_(out), best_len_(best_len) {}

    void set_hint(std::uint32_t dist) { hint_dist_ = dist; }
    void set_run(cursor_run run) { run_ = run; }
    void report(std::uint32_t len, std::uint32_t dist) {
        if (out_ == nullptr) return;
        out_[written_++] = static_cast<std::uint16_t>(len);
        out_[written_++] = static_cast<std::uint16_t>(dist);
    }
    [[nodiscard]] std::uint32_t written() const { return written_; }

    // Walks from `cur`, hanging every candidate inside the window on its side.
    void walk(std::uint32_t cur, open_ends ends) {
        const std::uint32_t count = mf_->count;
        const unsigned char* const cursor = mf_->cursor;
        while (count - cur <= zopfli_max_distance) {
            const std::uint32_t dist = count - cur;
            const unsigned char* cand = cursor - dist;
            std::uint32_t* children = links_ + 2 * (cur & slot_mask);
            if (dist == hint_dist_) {
                report(maxlen_, dist);
                take_place(ends, children);
                return;
            }
            std::uint32_t len = std::min(ends.smaller_len, ends.larger_len);
            if (cand[len] == cursor[len]) {
                len = zopfli_common_prefix(cand, cursor, len + 1, maxlen_);
                if (len > best_len_) {
                    best_len_ = len;
                    report(len, dist);
                }
                if (len == maxlen_) {
                    take_place(ends, children);
                    return;
                }
            }
            if (cand[len] < cursor[len]) {
                *ends.smaller = cur;
                ends.smaller = &children[1];
                ends.smaller_len = len;
                cur = run_shortcut(children[1], cur, cand, len, &ends.smaller, &ends.smaller_len, 1);
            } else {
                *ends.larger = cur;
                ends.larger = &children[0];
                ends.larger_len = len;
                cur = run_shortcut(children[0], cur, cand, len, &ends.larger, &ends.larger_len, 0);
            }
        }
        *ends.smaller = 0;
        *ends.larger = 0;
    }

private:
    // The new root replaces a candidate equal to it over the whole maximum length.
    static void take_place(const open_ends& ends, const std::uint32_t* children) {
        *ends.smaller = children[0];
        *ends.larger = children[1];
    }

    // Inside a run at the cursor: a candidate with a common prefix of len < run - 1 that is
    // itself preceded by copies of the run byte puts the positions just before it on the same
    // side, each sharing one byte more. Those among the next nodes down that side are hung there
    // without comparing. Returns the node the walk goes on with.
    std::uint32_t run_shortcut(std::uint32_t next, std::uint32_t placed, const unsigned char* cand,
                               std::uint32_t len, std::uint32_t** open, std::uint32_t* side_len,
                               int child) {
        if (run_.byte < 0 || len + 1 >= run_.length) return next;
        const std::uint32_t most = run_.length - 1 - len;
        const std::uint64_t readable = static_cast<std::uint64_t>(cand - mf_->begin);
        const std::uint32_t limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(most, readable));
        std::uint32_t before = 0;
        while (before < limit && cand[-1 - static_cast<std::int64_t>(before)] == run_.byte) ++before;
        if (before == 0) return next;
        const std::uint32_t lowest = placed - before;
        const std::uint32_t count = mf_->count;
        while (count - next <= zopfli_max_distance && next >= lowest) {
            std::uint32_t* children = links_ + 2 * (next & slot_mask);
            **open = next;
            *open = &children[child];
            ++*side_len;
            next = children[child];
        }
        return next;
    }

    zopfli_bt_matchfinder* mf_;
    std::uint32_t* links_;
    std::uint32_t maxlen_;
    std::uint16_t* out_;
    std::uint32_t best_len_;
    std::uint32_t written_ = 0;
    std::uint32_t hint_dist_ = 0;  // 0: no hint (no candidate is at distance 0)
    cursor_run run_;
};

// Makes the cursor the root of its bucket and walks the old tree from the old root.
std::uint32_t insert(zopfli_bt_matchfinder* mf, std::uint32_t maxlen, std::uint16_t* out,
                     std::uint32_t hint_dist) {
    const std::uint32_t h = hash3(mf->cursor);
    const std::uint32_t cur = mf->heads()[h];
    mf->heads()[h] = mf->count;
    std::uint32_t* own = mf->links() + 2 * mf->node;
    tree_walk w(mf, maxlen, out, zopfli_min_match - 1);
    w.set_hint(hint_dist);
    w.walk(cur, open_ends{&own[0], &own[1]});
    return w.written();
}

std::uint32_t search(zopfli_bt_matchfinder* mf, zopfli_match_list* out, std::uint32_t hint_dist) {
    const std::uint32_t maxlen = max_length_at(*mf);
    if (maxlen < hash_bytes) return 0;
    // A hint is only sound where the full 258 bytes can follow.
    const std::uint32_t n = insert(mf, maxlen, out->data(), maxlen == zopfli_max_match ? hint_dist : 0);
    advance(mf);
    return n;
}

}  // namespace

zopfli_status zopfli_bt_matchfinder_init(zopfli_bt_matchfinder* mf, const unsigned char* cursor,
                                         const unsigned char* end) {
    if (!mf->tables.resize(table_entries)) return zopfli_status::out_of_memory;
    // Only links reachable from a head are ever followed, but a copy takes the whole block:
    // zeroed once, it never carries uninitialised bytes.
    std::memset(mf->links(), 0, 2 * zopfli_bt_slots * sizeof(std::uint32_t));
    mf->end = end;
    zopfli_bt_matchfinder_restart(mf, cursor);
    return zopfli_status::ok;
}

void zopfli_bt_matchfinder_free(zopfli_bt_matchfinder* mf) { mf->tables.reset(); }

zopfli_status zopfli_bt_matchfinder_copy(const zopfli_bt_matchfinder& mf,
                                         zopfli_bt_matchfinder* out) {
    if (mf.tables.size() != table_entries) return zopfli_status::internal_fault;
    if (!out->tables.resize(table_entries)) return zopfli_status::out_of_memory;
    std::memcpy(out->tables.data(), mf.tables.data(), table_entries * sizeof(std::uint32_t));
    out->cursor = mf.cursor;
    out->end = mf.end;
    out->begin = mf.begin;
    out->count = mf.count;
    out->node = mf.node;
    return zopfli_status::ok;
}

void zopfli_bt_matchfinder_restart(zopfli_bt_matchfinder* mf, const unsigned char* cursor) {
    // Links need no clearing: only nodes reachable from a head are ever followed.
    std::memset(mf->heads(), 0, zopfli_bt_hash_size * sizeof(std::uint32_t));
    mf->cursor = cursor;
    mf->begin = cursor;
    mf->count = zopfli_bt_counter_start;
    mf->node = 0;
}

std::uint32_t zopfli_bt_matchfinder_get_matches(zopfli_bt_matchfinder* mf, zopfli_match_list* out) {
    return search(mf, out, 0);
}

std::uint32_t zopfli_bt_matchfinder_get_matches_hint(zopfli_bt_matchfinder* mf,
                                                     zopfli_match_list* out, std::uint32_t dist) {
    return search(mf, out, dist);
}

std::uint32_t zopfli_bt_matchfinder_get_matches_rle(zopfli_bt_matchfinder* mf,
                                                    zopfli_match_list* out) {
    const std::uint32_t maxlen = max_length_at(*mf);
    if (maxlen < hash_bytes || mf->cursor == mf->begin) return search(mf, out, 0);
    const unsigned char* const cursor = mf->cursor;
    const unsigned char x = cursor[-1];
    std::uint32_t r = 0;
    while (r < maxlen && cursor[r] == x) ++r;
    const std::uint32_t h = hash3(cursor);
    // The shortcut needs the previous position at the root of this bucket: true whenever the
    // run holds 3 bytes and the previous position was searched or skipped.
    if (r < hash_bytes || mf->heads()[h] != mf->count - 1) return search(mf, out, 0);

    mf->heads()[h] = mf->count;
    std::uint32_t* own = mf->links() + 2 * mf->node;
    const std::uint32_t prev = mf->count - 1;
    std::uint32_t* prev_children = mf->links() + 2 * (prev & slot_mask);
    tree_walk w(mf, maxlen, out->data(), r);
    w.report(r, 1);
    if (r == maxlen) {
        own[0] = prev_children[0];
        own[1] = prev_children[1];
        advance(mf);
        return w.written();
    }
    // The previous position shares exactly r bytes; its byte at r is the run byte.
    open_ends ends{&own[0], &own[1]};
    std::uint32_t next;
    if (x < cursor[r]) {
        *ends.smaller = prev;
        ends.smaller = &prev_children[1];
        ends.smaller_len = r;
        next = prev_children[1];
    } else {
        *ends.larger = prev;
        ends.larger = &prev_children[0];
        ends.larger_len = r;
        next = prev_children[0];
    }
    w.set_run({x, r});
    w.walk(next, ends);
    advance(mf);
    return w.written();
}

void zopfli_bt_matchfinder_skip(zopfli_bt_matchfinder* mf, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n && mf->cursor < mf->end; ++i) {
        const std::uint32_t maxlen = max_length_at(*mf);
        if (maxlen >= hash_bytes) (void)insert(mf, maxlen, nullptr, 0);
        advance(mf);
    }
}

void zopfli_bt_matchfinder_skip_run(zopfli_bt_matchfinder* mf, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n && mf->cursor < mf->end; ++i) {
        const std::uint32_t maxlen = max_length_at(*mf);
        if (maxlen < hash_bytes) {
            advance(mf);
            continue;
        }
        const std::uint32_t h = hash3(mf->cursor);
        std::uint32_t* heads = mf->heads();
        // Inside the run every position hashes alike and the previous one is the bucket's root;
        // where that does not hold (the run's first position after a gap), insert normally.
        if (heads[h] != mf->count - 1 || mf->cursor == mf->begin) {
            (void)insert(mf, maxlen, nullptr, 0);
        } else {
            heads[h] = mf->count;
            std::uint32_t* own = mf->links() + 2 * mf->node;
            const std::uint32_t* prev = mf->links() + 2 * ((mf->count - 1) & slot_mask);
            own[0] = prev[0];
            own[1] = prev[1];
        }
        advance(mf);
    }
}
