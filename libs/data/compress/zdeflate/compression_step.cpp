// The compression step behind `zdeflate_write` and `zdeflate_measure`: checks the call, writes
// the zlib header, copies pending output, runs the level's block function, writes the flush
// markers and, on finish, the zlib trailer. Measuring differs only in the block function's
// target: the wrapper and the markers are real bytes in both modes.
#include "zdeflate/zdeflate.h"

#include "zdeflate/bit_writer.h"
#include "zdeflate/block_flush.h"
#include "zdeflate/block_functions.h"
#include "zdeflate/level_table.h"
#include "zdeflate/pending.h"
#include "zdeflate/window.h"

namespace zdeflate_detail {

namespace fmt = zdeflate_format;

namespace {

[[nodiscard]] int fail(z_stream& strm, int code) {
    strm.msg = const_cast<char*>(code == Z_BUF_ERROR ? "buffer error" : "stream error");
    return code;
}

// Order of the flush modes by strength: a call that neither brings input nor asks for a
// stronger flush than the previous call has nothing to do. Z_BLOCK ranks just above none.
[[nodiscard]] int flush_rank(int flush) { return 2 * flush - (flush > Z_FINISH ? 9 : 0); }

// Level flags of the zlib header, what kind of compressor wrote the stream: fastest (also
// levels 0 and 1 and the strategies that change nothing but these flags), fast, default,
// maximum.
[[nodiscard]] unsigned level_flags(const zdeflate_state& s) {
    constexpr int first_fast_level = 2;
    if (s.strategy >= Z_HUFFMAN_ONLY || s.level < first_fast_level) return 0;
    if (s.level < default_level) return 1;
    if (s.level == default_level) return 2;
    return 3;
}

void put_zlib_header(zdeflate_state& s) {
    const unsigned cmf = fmt::deflate_method + ((s.w_bits - fmt::min_window_bits) << fmt::window_info_shift);
    unsigned header = (cmf << 8) | (level_flags(s) << fmt::level_flags_shift);
    if (s.strstart != 0) header |= fmt::preset_dict_flag;
    header += fmt::zlib_check_base - header % fmt::zlib_check_base;
    put_short_msb(s, header);
    s.strm->adler = 1;
}

void put_zlib_trailer(zdeflate_state& s) {
    const auto adler = static_cast<unsigned>(s.strm->adler);
    put_short_msb(s, adler >> 16);
    put_short_msb(s, adler & 0xFFFF);
}

// What a completed non-finishing flush leaves in the stream.
void write_flush_marker(zdeflate_state& s, int flush) {
    if (flush == Z_PARTIAL_FLUSH) {
        zdeflate_align(s);
    } else if (flush == Z_SYNC_FLUSH || flush == Z_FULL_FLUSH) {
        write_empty_stored_block(s);
        // A full flush forgets the history: later matches cannot reach before it.
        if (flush == Z_FULL_FLUSH) {
            clear_hash(s);
            if (s.lookahead == 0) {
                s.strstart = 0;
                s.block_start = 0;
                s.insert = 0;
            }
        }
    }
}

// Copies pending bytes; true when the output ran full (the caller returns and calls again).
[[nodiscard]] bool output_full_after_copy(zdeflate_state& s) {
    copy_pending_out(s);
    if (s.strm->avail_out != 0) return false;
    s.last_flush = -1;  // whatever the next call asks, it has work to do
    return true;
}

// Runs the level's block function; true when the call ends here (more input or more output
// room needed, or a finish still being copied out), false when the step goes on to the
// trailer test.
[[nodiscard]] bool run_blocks_until_call_ends(zdeflate_state& s, int flush, bool write_bits) {
    z_stream& strm = *s.strm;
    const block_function function = zdeflate_level_table[static_cast<unsigned>(s.level)].function;
    s.completed_flush = -1;
    const block_result result = function(s, flush, write_bits ? nullptr : &strm.total_out);
    if (result == block_result::finish_started || result == block_result::finish_done) s.status = finish_state;
    if (result == block_result::need_more || result == block_result::finish_started) {
        if (strm.avail_out == 0) s.last_flush = -1;
        return true;
    }
    if (result == block_result::block_done) {
        write_flush_marker(s, flush);
        s.completed_flush = flush;
        return output_full_after_copy(s);
    }
    return false;
}

// A flush at most as strong as one already completed, with no input since, has nothing to add.
// Without this test a marker whose last byte filled the output would be written again by the
// call that copies it out, and the stream's size would depend on the caller's output room.
[[nodiscard]] bool flush_already_done(const zdeflate_state& s, int flush) {
    return s.completed_flush >= 0 && flush != Z_FINISH && flush_rank(flush) <= flush_rank(s.completed_flush);
}

int zdeflate_run(z_stream* strm, int flush, bool write_bits) {
    zdeflate_state* s = state_of(strm);
    if (s == nullptr || flush < Z_NO_FLUSH || flush > Z_BLOCK) return Z_STREAM_ERROR;
    if (strm->next_out == nullptr || (strm->next_in == nullptr && strm->avail_in != 0) ||
        (s->status == finish_state && flush != Z_FINISH))
        return fail(*strm, Z_STREAM_ERROR);
    // A copy lacks the symbols buffered before it was made; its blocks can only be measured.
    if (write_bits && s->measure_only) return fail(*strm, Z_STREAM_ERROR);
    if (strm->avail_out == 0) return fail(*strm, Z_BUF_ERROR);

    const int old_flush = s->last_flush;
    s->last_flush = flush;

    if (s->status == init_state) {
        put_zlib_header(*s);
        s->status = busy_state;
    }

    // Output left from an earlier call goes first.
    if (s->pending != 0) {
        if (output_full_after_copy(*s)) return Z_OK;
    } else if (strm->avail_in == 0 && flush_rank(flush) <= flush_rank(old_flush) && flush != Z_FINISH) {
        return fail(*strm, Z_BUF_ERROR);
    }
    if (s->status == finish_state && strm->avail_in != 0) return fail(*strm, Z_BUF_ERROR);

    if (strm->avail_in != 0 || s->lookahead != 0 ||
        (flush != Z_NO_FLUSH && s->status != finish_state && !flush_already_done(*s, flush))) {
        if (run_blocks_until_call_ends(*s, flush, write_bits)) return Z_OK;
    }

    if (flush != Z_FINISH) return Z_OK;
    if (s->wrap <= 0) return Z_STREAM_END;
    put_zlib_trailer(*s);
    copy_pending_out(*s);
    s->wrap = -s->wrap;  // the trailer is written once
    return s->pending != 0 ? Z_OK : Z_STREAM_END;
}

}  // namespace
}  // namespace zdeflate_detail

int zdeflate_write(z_stream* strm, int flush) { return zdeflate_detail::zdeflate_run(strm, flush, true); }

int zdeflate_measure(z_stream* strm, int flush) { return zdeflate_detail::zdeflate_run(strm, flush, false); }
