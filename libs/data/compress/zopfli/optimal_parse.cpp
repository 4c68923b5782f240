// The shortest path runs forward: when position i is reached its cost is final (every edge
// into it comes from before it), so i relaxes the literal edge to i + 1 and one edge per match
// length to i + k, keeping for each target the first cheapest source (strictly smaller costs
// replace, so ties keep the earlier source).
//
// Long repeats are where a plain search is slowest, and they get three shortcuts, carried from
// one position to the next as a state:
// - a 258-byte match, the longest there is, is the only edge taken from its position besides
//   the literal (no other position can reach 258 bytes further), and when the repeat goes on
//   one more byte the next position asks the finder for that match without comparing;
// - inside a run of one byte value the finder's run search reports the run without searching;
// - once a 258-byte match at distance 1 is found, every position of the run at least 258 bytes
//   before its end is left by that same match alone, and the finder steps over them without
//   comparing a byte.
// The replay of a recorded cache follows the same 258-byte rules so that it skips exactly the
// positions the recording skipped and stays aligned with it.
#include "zopfli/optimal_parse.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <limits>

#include "zopfli/cost_model.h"

namespace {

// Every byte 0x7F: far above any path cost, and cheap to spot in a dump.
constexpr float unreached_cost = std::bit_cast<float>(0x7F7F7F7Fu);

// Path entries: bits 0-8 the step's length (1 for a literal), bits 9-23 its distance, bits
// 24-31 the literal byte.
constexpr std::uint32_t path_length_mask = 0x1FFu;
constexpr int path_dist_shift = 9;
constexpr std::uint32_t path_dist_mask = 0x7FFFu;
constexpr int path_literal_shift = 24;

// A sub-block larger than this is refused: position counters and path entries are 32-bit.
constexpr std::uint64_t max_sub_block = std::uint64_t{1} << 30;
// A handed-over finder whose counter has come this far is not taken over but built afresh, so
// that no chain of sub-blocks can wrap the 32-bit counter (an empty head would then look near).
constexpr std::uint32_t max_handover_count = std::uint32_t{1} << 31;

// The finder saved for the next sub-block is taken this many positions before the end, after
// the last search whose matches this sub-block's end did not cap.
constexpr std::uint64_t handover_lead = zopfli_max_match;
// More run positions than the window holds are stepped over by starting the finder afresh at
// the run's last position: the window would hold nothing but the run anyway.
constexpr std::uint64_t restart_run_length = zopfli_window_size;

std::uint32_t path_match(std::uint32_t length, std::uint32_t dist) {
    return length | dist << path_dist_shift;
}
std::uint32_t path_literal(unsigned char byte) {
    return 1u | static_cast<std::uint32_t>(byte) << path_literal_shift;
}

// What the previous position found, and what this one may therefore skip.
enum class carry : std::uint8_t {
    none,
    run,       // a run at distance 1 goes on: ask for the run search
    hint,      // a 258-byte match goes on one more byte at the same distance
    long_run,  // the only match was 258 bytes at distance 1: step over the run
};

struct parse_state {
    carry kind = carry::none;
    std::uint32_t hint_dist = 0;
};

// The costs of the positions the path can still reach, in a ring: from position i the edges reach
// at most i + 258, and a position's cost is read last when it is left, so a slot is reset for
// the position cost_ring_size further on as soon as its own is left. The ring stays in the
// cache, where costs for the whole sub-block (four bytes a position, beside the path) would be
// faulted in, cleared and set again on every run.
constexpr std::uint64_t cost_ring_size = 512;
constexpr std::uint64_t cost_ring_mask = cost_ring_size - 1;
static_assert(cost_ring_size > zopfli_max_match && std::has_single_bit(cost_ring_size));

struct run_tables {
    zopfli_cost_tables costs_of;
    std::array<float, cost_ring_size> ring;
};

struct parse_context {
    const unsigned char* data;
    std::uint64_t instart;
    std::uint64_t inend;
    const zopfli_cost_tables& tables;
    float* ring;                    // cost_ring_size slots; offset k in slot k & cost_ring_mask
    std::span<std::uint32_t> path;  // offset 1..n

    [[nodiscard]] std::uint64_t length() const { return inend - instart; }
    [[nodiscard]] float& cost(std::uint64_t off) const { return ring[off & cost_ring_mask]; }
    // Offset off is left: its slot is the first unreached offset cost_ring_size further on.
    void leave(std::uint64_t off) const { ring[off & cost_ring_mask] = unreached_cost; }
};

// Lists from the match finder (search and record modes).
class finder_source {
public:
    finder_source(const parse_context& ctx, zopfli_run_mode mode, zopfli_match_cache* cache,
                  std::uint8_t neighbour_kind, zopfli_finder_slot* slot)
        : ctx_(ctx), mode_(mode), cache_(cache), slot_(slot) {
        take_over_ = slot != nullptr && (neighbour_kind & zopfli_neighbour_before) != 0;
        save_ = slot != nullptr && (neighbour_kind & zopfli_neighbour_after) != 0 &&
                ctx.inend - ctx.instart > handover_lead;
        save_at_ = ctx.inend - handover_lead - 1;
    }

    zopfli_status open() {
        const unsigned char* in = ctx_.data;
        if (take_over_ && slot_->valid && slot_->finder.count >= max_handover_count) {
            zopfli_finder_slot_clear(slot_);
        }
        if (take_over_ && slot_->valid) {
            if (slot_->data != in || slot_->position + handover_lead != ctx_.instart) {
                return zopfli_status::internal_fault;
            }
            finder_ = std::move(slot_->finder);
            slot_->valid = false;
            finder_.end = in + ctx_.inend;
            zopfli_bt_matchfinder_skip(&finder_, handover_lead);
            return finder_.cursor == in + ctx_.instart ? zopfli_status::ok
                                                       : zopfli_status::internal_fault;
        }
        const std::uint64_t window_start =
            ctx_.instart > zopfli_window_size ? ctx_.instart - zopfli_window_size : 0;
        ZOPFLI_TRY(zopfli_bt_matchfinder_init(&finder_, in + window_start, in + ctx_.inend));
        zopfli_bt_matchfinder_skip(&finder_, ctx_.instart - window_start);
        return zopfli_status::ok;
    }

    // The position's list, in a buffer of the source's own.
    zopfli_status list(parse_state state, const std::uint16_t** values, std::uint32_t* count) {
        *values = found_.data();
        if (mode_ == zopfli_run_mode::record) {
            *count = zopfli_bt_matchfinder_get_matches(&finder_, &found_);
            return zopfli_match_cache_record(cache_, found_.data(), *count);
        }
        switch (state.kind) {
            case carry::run:
                *count = zopfli_bt_matchfinder_get_matches_rle(&finder_, &found_);
                break;
            case carry::hint:
                *count = zopfli_bt_matchfinder_get_matches_hint(&finder_, &found_, state.hint_dist);
                break;
            default:
                *count = zopfli_bt_matchfinder_get_matches(&finder_, &found_);
                break;
        }
        return zopfli_status::ok;
    }

    // Steps over positions i .. i + m - 1 of a run, saving the finder on the way when the
    // save point lies among them.
    zopfli_status advance_run(std::uint64_t i, std::uint64_t m) {
        if (save_ && save_at_ >= i && save_at_ < i + m) {
            const std::uint64_t first = save_at_ - i + 1;
            step_over_run(first);
            ZOPFLI_TRY(save());
            step_over_run(m - first);
            return zopfli_status::ok;
        }
        step_over_run(m);
        return zopfli_status::ok;
    }

    zopfli_status after_position(std::uint64_t i) {
        return save_ && i == save_at_ ? save() : zopfli_status::ok;
    }

    void close() {
        zopfli_bt_matchfinder_free(&finder_);
        if (mode_ == zopfli_run_mode::record) {
            cache_->recorded = cache_->used;
            cache_->used = 0;
        }
    }

private:
    void step_over_run(std::uint64_t m) {
        if (m > restart_run_length) {
            zopfli_bt_matchfinder_restart(&finder_, finder_.cursor + (m - 1));
            zopfli_bt_matchfinder_skip(&finder_, 1);
        } else {
            zopfli_bt_matchfinder_skip_run(&finder_, m);
        }
    }

    zopfli_status save() {
        slot_->valid = false;
        ZOPFLI_TRY(zopfli_bt_matchfinder_copy(finder_, &slot_->finder));
        slot_->data = ctx_.data;
        slot_->position = static_cast<std::uint64_t>(finder_.cursor - ctx_.data);
        slot_->valid = true;
        return zopfli_status::ok;
    }

    const parse_context& ctx_;
    zopfli_run_mode mode_;
    zopfli_match_cache* cache_;
    zopfli_finder_slot* slot_;
    zopfli_bt_matchfinder finder_;
    zopfli_match_list found_;
    bool take_over_ = false;
    bool save_ = false;
    std::uint64_t save_at_ = 0;
};

// Lists replayed from a recorded cache.
class cache_source {
public:
    explicit cache_source(zopfli_match_cache* cache) : cache_(cache) {}

    zopfli_status open() {
        cache_->used = 0;
        return zopfli_status::ok;
    }
    // The position's list, read in place in the cache.
    zopfli_status list(parse_state, const std::uint16_t** values, std::uint32_t* count) {
        if (cache_->used >= cache_->recorded) return zopfli_status::internal_fault;
        const std::uint32_t n = cache_->entries[cache_->used++];
        if (n > zopfli_max_match_values || cache_->recorded - cache_->used < n) {
            return zopfli_status::internal_fault;
        }
        *values = cache_->entries.data() + cache_->used;
        cache_->used += n;
        *count = n;
        return zopfli_status::ok;
    }
    zopfli_status advance_run(std::uint64_t, std::uint64_t) { return zopfli_status::ok; }
    zopfli_status after_position(std::uint64_t) { return zopfli_status::ok; }
    void close() { cache_->used = 0; }

private:
    zopfli_match_cache* cache_;
};

// Length of the run of bytes equal to their predecessor from i, up to the sub-block's end.
std::uint64_t run_end_from(const parse_context& ctx, std::uint64_t i) {
    std::uint64_t j = i;
    while (j < ctx.inend && ctx.data[j] == ctx.data[j - 1]) ++j;
    return j;
}

// The long-run step: positions off .. off + m - 1 are left by (258, 1) alone.
void step_long_run(const parse_context& ctx, std::uint64_t off, std::uint64_t m) {
    const float length_cost = ctx.tables.length[zopfli_max_match];
    const float dist_cost = ctx.tables.distance[1];
    for (std::uint64_t k = off; k < off + m; ++k) {
        ctx.cost(k + zopfli_max_match) = ctx.cost(k) + length_cost + dist_cost;
        ctx.path[k + zopfli_max_match] = path_match(zopfli_max_match, 1);
        ctx.leave(k);
    }
}

// Relaxes `count` consecutive lengths of one match: cost[j] and step[j] are the target of the
// j-th, length_cost[j] its length's cost, first_step + j its path entry. Written without a
// branch (every target is stored, improved or not), over a signed index and arrays that cannot
// overlap, so that the compiler relaxes several lengths at once; each candidate is the same sum
// as one at a time, so the parse does not change.
[[gnu::always_inline]] inline void relax_lengths(float* __restrict cost, std::uint32_t* __restrict step,
                                                 const float* __restrict length_cost, float base,
                                                 float dist_cost, std::uint32_t first_step, int count) {
    for (int j = 0; j < count; ++j) {
        const float candidate = base + length_cost[j] + dist_cost;
        const float old = cost[j];
        const std::uint32_t better = 0u - static_cast<std::uint32_t>(candidate < old);
        cost[j] = std::min(old, candidate);
        step[j] = (step[j] & ~better) | ((first_step + static_cast<std::uint32_t>(j)) & better);
    }
}

// Relaxes every length of the list from offset off; lists are checked as they are read, so that
// no edge can leave the sub-block. A third of a strong compression's time is spent here, in one
// copy for every x86-64 processor: a copy for 256-bit vectors, eight lengths at once, would save
// no more than a few per cent of the whole compression, and with one copy the parse cannot
// depend on the processor.
zopfli_status relax_matches(const parse_context& ctx, std::uint64_t off, const std::uint16_t* list,
                            std::uint32_t count) {
    const std::uint64_t room = ctx.length() - off;
    const float base = ctx.cost(off);
    std::uint32_t prev_len = zopfli_min_match - 1;
    for (std::uint32_t j = 0; j + 1 < count; j += 2) {
        const std::uint32_t len = list[j];
        const std::uint32_t dist = list[j + 1];
        if (len <= prev_len || len > room || dist == 0 || dist >= zopfli_window_size) {
            return zopfli_status::internal_fault;
        }
        const float dist_cost = ctx.tables.distance[dist];
        // Lengths prev_len + 1 .. len, in one piece of the ring or two where it wraps.
        std::uint32_t first = prev_len + 1;
        while (first <= len) {
            const std::uint64_t slot = (off + first) & cost_ring_mask;
            const auto piece =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(len - first + 1, cost_ring_size - slot));
            relax_lengths(ctx.ring + slot, ctx.path.data() + off + first, ctx.tables.length.data() + first, base,
                          dist_cost, path_match(first, dist), static_cast<int>(piece));
            first += piece;
        }
        prev_len = len;
    }
    return zopfli_status::ok;
}

bool repeat_goes_on(const parse_context& ctx, std::uint64_t i, std::uint32_t dist) {
    return i + zopfli_max_match < ctx.inend &&
           ctx.data[i + zopfli_max_match] == ctx.data[i + zopfli_max_match - dist];
}

template <class Source>
zopfli_status shortest_path(const parse_context& ctx, Source& source) {
    std::fill(ctx.ring, ctx.ring + cost_ring_size, unreached_cost);
    ctx.cost(0) = 0;
    std::fill(ctx.path.begin() + 1, ctx.path.end(), 0u);
    ZOPFLI_TRY(source.open());
    parse_state state;
    for (std::uint64_t i = ctx.instart; i < ctx.inend; ++i) {
        std::uint64_t off = i - ctx.instart;
        if (state.kind == carry::long_run) {
            const std::uint64_t run_end = run_end_from(ctx, i);
            if (run_end >= i + zopfli_max_match) {
                const std::uint64_t m = run_end - i - (zopfli_max_match - 1);
                step_long_run(ctx, off, m);
                ZOPFLI_TRY(source.advance_run(i, m));
                i += m;
                off += m;
            }
            state = {};
        }

        const std::uint16_t* list = nullptr;
        std::uint32_t count = 0;
        ZOPFLI_TRY(source.list(state, &list, &count));
        parse_state next;
        if (count >= 2 && list[0] == zopfli_max_match) {
            const std::uint32_t dist = list[1];
            if (off + zopfli_max_match > ctx.length() || dist == 0 || dist >= zopfli_window_size) {
                return zopfli_status::internal_fault;
            }
            ctx.cost(off + zopfli_max_match) =
                ctx.cost(off) + ctx.tables.length[zopfli_max_match] + ctx.tables.distance[dist];
            ctx.path[off + zopfli_max_match] = path_match(zopfli_max_match, dist);
            if (dist == 1) {
                next.kind = carry::long_run;
            } else if (repeat_goes_on(ctx, i, dist)) {
                next = {carry::hint, dist};
            }
        } else if (count >= 2) {
            ZOPFLI_TRY(relax_matches(ctx, off, list, count));
            const std::uint32_t last_dist = list[count - 1];
            if (list[count - 2] == zopfli_max_match && repeat_goes_on(ctx, i, last_dist)) {
                next = {carry::hint, last_dist};
            } else if (list[1] == 1 && count >= 4 && i + zopfli_max_match < ctx.inend) {
                next.kind = carry::run;
            }
        }
        const unsigned char byte = ctx.data[i];
        const float literal = ctx.cost(off) + ctx.tables.literal[byte];
        if (literal < ctx.cost(off + 1)) {
            ctx.cost(off + 1) = literal;
            ctx.path[off + 1] = path_literal(byte);
        }
        ctx.leave(off);
        ZOPFLI_TRY(source.after_position(i));
        state = next;
    }
    source.close();
    return zopfli_status::ok;
}

// The shortest-path pass of the search and record modes.
zopfli_status zopfli_optimal_parse(const parse_context& ctx, zopfli_run_mode mode,
                                   zopfli_match_cache* cache, std::uint8_t neighbour_kind,
                                   zopfli_finder_slot* slot) {
    finder_source source(ctx, mode, cache, neighbour_kind, slot);
    const zopfli_status status = shortest_path(ctx, source);
    if (status != zopfli_status::ok) source.close();
    return status;
}

// The shortest-path pass of the replay mode.
zopfli_status zopfli_best_lengths_near(const parse_context& ctx, zopfli_match_cache* cache) {
    cache_source source(cache);
    const zopfli_status status = shortest_path(ctx, source);
    if (status != zopfli_status::ok) source.close();
    return status;
}

// Walks the path back from the end and writes its steps forward into the store; every match is
// checked against the bytes it copies.
zopfli_status trace_into_store(const parse_context& ctx, zopfli_lz77_store* store) {
    const std::uint64_t n = ctx.inend - ctx.instart;
    std::uint64_t symbols = 0;
    for (std::uint64_t x = n; x > 0;) {
        const std::uint32_t len = ctx.path[x] & path_length_mask;
        if (len == 0 || len > x || (len > 1 && len < zopfli_min_match) || len > zopfli_max_match) {
            return zopfli_status::internal_fault;
        }
        x -= len;
        ++symbols;
    }
    zopfli_lz77_store_init(store, zopfli_store_kind::full);
    ZOPFLI_TRY(zopfli_lz77_store_reserve(store, symbols));
    std::uint64_t index = symbols;
    for (std::uint64_t x = n; x > 0;) {
        const std::uint32_t entry = ctx.path[x];
        const std::uint32_t len = entry & path_length_mask;
        const std::uint64_t pos = ctx.instart + x - len;
        --index;
        if (len == 1) {
            store->litlens[index] = static_cast<std::uint16_t>(entry >> path_literal_shift);
            store->dists[index] = 0;
        } else {
            const std::uint32_t dist = (entry >> path_dist_shift) & path_dist_mask;
            ZOPFLI_TRY(zopfli_verify_len_dist(ctx.data, ctx.inend, pos, dist, len));
            store->litlens[index] = static_cast<std::uint16_t>(len);
            store->dists[index] = static_cast<std::uint16_t>(dist);
        }
        x -= len;
    }
    store->size = symbols;
    return zopfli_status::ok;
}

zopfli_status run(const unsigned char* data, std::uint64_t instart, std::uint64_t inend,
                  std::span<std::uint32_t> path, const zopfli_symbol_stats* stats,
                  zopfli_lz77_store* store, zopfli_run_mode mode, zopfli_match_cache* cache,
                  std::uint8_t neighbour_kind, zopfli_finder_slot* slot) {
    if (inend < instart || inend - instart >= max_sub_block) return zopfli_status::internal_fault;
    const std::uint64_t n = inend - instart;
    if (path.size() < n + 1 || (mode != zopfli_run_mode::search && cache == nullptr)) {
        return zopfli_status::internal_fault;
    }
    zopfli_lz77_store_init(store, zopfli_store_kind::full);
    if (n == 0) return zopfli_status::ok;

    heap_array<run_tables> tables;  // 130 KB: kept off the stack
    if (!tables.resize(1)) return zopfli_status::out_of_memory;
    zopfli_build_cost_tables(stats, &tables[0].costs_of);
    const parse_context ctx{data, instart, inend, tables[0].costs_of, tables[0].ring.data(), path.first(n + 1)};
    if (mode == zopfli_run_mode::replay) {
        ZOPFLI_TRY(zopfli_best_lengths_near(ctx, cache));
    } else {
        ZOPFLI_TRY(zopfli_optimal_parse(ctx, mode, cache, neighbour_kind, slot));
    }
    return trace_into_store(ctx, store);
}

}  // namespace

void zopfli_finder_slot_clear(zopfli_finder_slot* slot) {
    zopfli_bt_matchfinder_free(&slot->finder);
    slot->data = nullptr;
    slot->position = 0;
    slot->valid = false;
}

zopfli_status zopfli_lz77_optimal_run(const unsigned char* data, std::uint64_t instart,
                                      std::uint64_t inend, std::span<std::uint32_t> path,
                                      const zopfli_symbol_stats* stats, zopfli_lz77_store* store,
                                      zopfli_run_mode mode, zopfli_match_cache* cache,
                                      std::uint8_t neighbour_kind, zopfli_finder_slot* slot) {
    const zopfli_status status =
        run(data, instart, inend, path, stats, store, mode, cache, neighbour_kind, slot);
    // A failed run leaves nothing behind for the next sub-block to take over.
    if (status != zopfli_status::ok && slot != nullptr) zopfli_finder_slot_clear(slot);
    return status;
}

zopfli_status zopfli_lz77_optimal_fixed(const unsigned char* data, std::uint64_t instart,
                                        std::uint64_t inend, zopfli_lz77_store* store,
                                        std::uint8_t neighbour_kind, zopfli_finder_slot* slot) {
    if (inend < instart || inend - instart >= max_sub_block) {
        if (slot != nullptr) zopfli_finder_slot_clear(slot);
        return zopfli_status::internal_fault;
    }
    heap_array<std::uint32_t> path;
    if (!path.resize(inend - instart + 1)) {
        if (slot != nullptr) zopfli_finder_slot_clear(slot);
        return zopfli_status::out_of_memory;
    }
    return zopfli_lz77_optimal_run(data, instart, inend,
                                   std::span<std::uint32_t>(path.data(), path.size()), nullptr,
                                   store, zopfli_run_mode::search, nullptr, neighbour_kind, slot);
}
