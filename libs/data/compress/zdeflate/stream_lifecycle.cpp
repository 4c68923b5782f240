// Opening, resetting, tuning, bounding and ending a stream.
#include <cstdlib>

#include "zdeflate/buffers.h"
#include "zdeflate/level_table.h"
#include "zdeflate/trees.h"
#include "zdeflate/window.h"
#include "zdeflate/zdeflate.h"

namespace zdeflate_detail {

namespace fmt = zdeflate_format;

namespace {

constexpr int max_mem_level = 9;
constexpr int max_window_bits = 15;
constexpr int max_strategy = Z_FIXED;
// The hash takes mem_level + 7 bits, the symbol buffer 1 << (mem_level + 6) entries.
constexpr unsigned hash_bits_over_mem_level = 7;
constexpr unsigned symbol_bits_over_mem_level = 6;

// Negative window_bits selects a raw stream, so only the magnitude is range-checked; 8 passes here
// and set_sizes raises it.
[[nodiscard]] bool parameters_valid(int level, int method, int window_bits, int mem_level, int strategy) {
    const int bits = std::abs(window_bits);
    return mem_level >= 1 && mem_level <= max_mem_level && bits >= static_cast<int>(fmt::min_window_bits) &&
           bits <= max_window_bits && method == static_cast<int>(fmt::deflate_method) && level >= 0 &&
           level <= max_level && strategy >= 0 && strategy <= max_strategy;
}

// Derives every size from the two parameters. For example, window_bits 15 and mem_level 8 give
// w_size 32768, a 65536-byte window, hash_bits 15, hash_shift (15 + 3 - 1) / 3 = 5 and lit_bufsize
// 16384.
void set_sizes(zdeflate_state& s, int window_bits, int mem_level) {
    // wrap is 1 for a zlib stream and 0 for a raw one.
    s.wrap = window_bits >= 0 ? 1 : 0;
    // A window of 256 bytes leaves no room for the lookahead; 8 is taken as 9.
    s.w_bits = std::max<unsigned>(static_cast<unsigned>(std::abs(window_bits)), fmt::min_window_bits + 1);
    s.w_size = 1u << s.w_bits;
    s.w_mask = s.w_size - 1;
    // Two halves, so that the upper half can slide down over the lower one.
    s.window_size = std::size_t{2} * s.w_size;
    s.high_water = 0;
    s.hash_bits = static_cast<unsigned>(mem_level) + hash_bits_over_mem_level;
    s.hash_size = 1u << s.hash_bits;
    s.hash_mask = s.hash_size - 1;
    // After min_match shifts, the oldest byte has moved out of hash_mask, so a hash depends only
    // on its last min_match bytes.
    s.hash_shift = (s.hash_bits + fmt::min_match - 1) / fmt::min_match;
    s.lit_bufsize = 1u << (static_cast<unsigned>(mem_level) + symbol_bits_over_mem_level);
}

// level was validated to 0..max_level, so the row exists; reset calls this, which discards any
// values set by zdeflate_tune.
void load_level_row(zdeflate_state& s) {
    const zdeflate_config& row = zdeflate_level_table[static_cast<unsigned>(s.level)];
    s.max_lazy_match = row.max_lazy;
    s.good_match = row.good_length;
    s.nice_match = row.nice_length;
    s.max_chain_length = row.max_chain;
}

}  // namespace

}  // namespace zdeflate_detail

using namespace zdeflate_detail;

int zdeflate_init2(z_stream* strm, int level, int method, int window_bits, int mem_level, int strategy,
                   const char* version, int record_size) {
    // The version and record size are checked before the record is read or written.
    if (version == nullptr || version[0] != zdeflate_version[0] || record_size != static_cast<int>(sizeof(z_stream)))
        return Z_VERSION_ERROR;
    if (strm == nullptr) return Z_STREAM_ERROR;
    strm->msg = nullptr;
    // opaque is cleared only when the default allocator is installed.
    if (strm->zalloc == nullptr) {
        strm->zalloc = default_alloc;
        strm->opaque = nullptr;
    }
    if (strm->zfree == nullptr) strm->zfree = default_free;
    // -1 is replaced before validation, so it passes as default_level.
    if (level == Z_DEFAULT_COMPRESSION) level = default_level;
    if (!parameters_valid(level, method, window_bits, mem_level, strategy)) return Z_STREAM_ERROR;

    zdeflate_state* s = allocate_state(strm);
    if (s == nullptr) return Z_MEM_ERROR;
    // state is attached before buffers are allocated, so zdeflate_end can release it if allocation
    // fails.
    strm->state = reinterpret_cast<internal_state*>(s);
    s->strm = strm;
    s->status = init_state;
    set_sizes(*s, window_bits, mem_level);
    if (!allocate_buffers(*s)) {
        s->status = finish_state;
        // The caller gets Z_MEM_ERROR with this message, and strm->state is left null by
        // zdeflate_end.
        strm->msg = const_cast<char*>("insufficient memory");
        (void)zdeflate_end(strm);
        return Z_MEM_ERROR;
    }
    s->level = level;
    s->strategy = strategy;
    // level and strategy must be set first, because reset loads the level's row.
    return zdeflate_reset(strm);
}

// Keeps the sizes and buffers and restarts the stream position, the counters and the search.
int zdeflate_reset(z_stream* strm) {
    zdeflate_state* s = state_of(strm);
    if (s == nullptr) return Z_STREAM_ERROR;
    strm->total_in = strm->total_out = 0;
    strm->msg = nullptr;
    strm->data_type = Z_UNKNOWN;
    s->pending = 0;
    s->pending_out = 0;
    if (s->wrap < 0) s->wrap = -s->wrap;
    // A negative wrap is made positive again, so a zlib stream returns to init_state.
    s->status = s->wrap != 0 ? init_state : busy_state;
    // 1 is the initial Adler-32 value.
    strm->adler = 1;
    s->last_flush = Z_NO_FLUSH;
    s->completed_flush = -1;
    s->measure_only = false;

    init_block(*s);
    s->bi_buf = 0;
    s->bi_valid = 0;

    s->window_size = std::size_t{2} * s->w_size;
    // Only the heads are cleared; prev entries are reached only through a head, so no old chain is
    // followed.
    clear_hash(*s);
    load_level_row(*s);
    s->strstart = 0;
    s->block_start = 0;
    s->lookahead = 0;
    s->insert = 0;
    // min_match - 1 is shorter than any match, so no previous match counts.
    s->match_length = s->prev_length = fmt::min_match - 1;
    s->match_available = false;
    s->ins_h = 0;
    return Z_OK;
}

// The values stay in effect until zdeflate_reset reloads the level row.
int zdeflate_tune(z_stream* strm, int good_length, int max_lazy, int nice_length, int max_chain) {
    zdeflate_state* s = state_of(strm);
    if (s == nullptr) return Z_STREAM_ERROR;
    s->good_match = static_cast<unsigned>(good_length);
    s->max_lazy_match = static_cast<unsigned>(max_lazy);
    s->nice_match = static_cast<unsigned>(nice_length);
    s->max_chain_length = static_cast<unsigned>(max_chain);
    return Z_OK;
}

unsigned long zdeflate_bound(const z_stream* strm, unsigned long n) {
    // Past this the arithmetic below could wrap; no buffer can be that large anyway.
    constexpr unsigned long max_bounded_length = ~0ul / 2;
    if (n > max_bounded_length) return ~0ul;
    // The general bound: an eighth and a sixty-fourth more than the input, and 5 bytes.
    const unsigned long base = n + ((n + 7) >> 3) + ((n + 63) >> 6) + 5;
    constexpr unsigned long zlib_wrapper = 6;          // header and Adler-32
    constexpr unsigned long zlib_wrapper_dict = 10;    // with a dictionary identifier
    const zdeflate_state* s = state_of(strm);
    if (s == nullptr) return base + zlib_wrapper;
    // The larger wrapper is counted whenever strstart is nonzero.
    const unsigned long wrapper = s->wrap == 0 ? 0 : s->strstart != 0 ? zlib_wrapper_dict : zlib_wrapper;
    // With the default window and hash (memory level 8) a block that does not compress is
    // stored whole, at least 16,383 bytes for its 5 bytes of overhead.
    constexpr unsigned default_bits = 15;
    if (s->w_bits == default_bits && s->hash_bits == default_bits)
        return n + (n >> 12) + (n >> 14) + (n >> 25) + 7 + wrapper;
    return base + wrapper;
}

int zdeflate_end(z_stream* strm) {
    zdeflate_state* s = state_of(strm);
    if (s == nullptr) return Z_STREAM_ERROR;
    // The status is read before the state is freed; the state is released even when the result is
    // Z_DATA_ERROR.
    const int status = s->status;
    free_state(s);
    strm->state = nullptr;
    return status == busy_state ? Z_DATA_ERROR : Z_OK;
}
