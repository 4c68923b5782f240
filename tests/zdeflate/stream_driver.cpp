/*
 * Runs zdeflate streams for the tests and decodes what they produce with zlib's inflate. compress
 * opens a stream, and run_pattern hands its input to a stream_runner in one of four call patterns.
 * The runner makes each call through zdeflate_write or zdeflate_measure by mode, keeps only the
 * output room each call used, and counts calls against a budget. Failures are kept as text in the
 * runner and the result rather than asserted, so a caller can report them under its own trace.
 */
#include "stream_driver.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "zdeflate/zdeflate.h"

namespace zdeflate_test {

namespace {

// Chunk sizes of the flushing patterns: several flushes per window, none aligned to anything.
constexpr std::size_t sync_chunk = 1237;
constexpr std::size_t full_chunk = 4099;
// Output room per call in the flushing patterns, small enough to split blocks and markers.
constexpr uInt flush_pattern_room = 97;
// No pattern needs more calls than this per input byte (the byte-at-a-time pattern takes a
// few per byte); more means a stream that no longer makes progress.
constexpr std::size_t max_calls_per_byte = 8;
// With 72,000 bytes of input the budget is 10,000 + 8 × 72,000 = 586,000 calls.
constexpr std::size_t min_call_budget = 10000;

class stream_runner {
public:
    stream_runner(z_stream& strm, stream_mode mode, std::size_t input_size)
        : strm_(strm), mode_(mode), budget_(min_call_budget + max_calls_per_byte * input_size) {}

    // One call with `room` bytes of output room; false when the call failed.
    [[nodiscard]] bool call(int flush, uInt room, int& code) {
        // Counts down before the call, so once the budget is spent the pattern stops with a
        // message instead of looping on a stream that keeps returning Z_OK without progress.
        if (budget_-- == 0) return fail("too many calls");
        const std::size_t before = out.size();
        // The buffer grows by `room` for the call and is cut back to what was used: with room 97
        // and 40 left, 57 bytes stay.
        out.resize(before + room);
        strm_.next_out = out.data() + before;
        strm_.avail_out = room;
        code = mode_ == stream_mode::write ? zdeflate_write(&strm_, flush) : zdeflate_measure(&strm_, flush);
        out.resize(before + (room - strm_.avail_out));
        if (code != Z_OK && code != Z_STREAM_END)
            return fail("call with flush " + std::to_string(flush) + " returned " + std::to_string(code));
        return true;
    }

    // Calls with `flush` until the input is used up and the flush completed (output room left).
    [[nodiscard]] bool drain(int flush, uInt room) {
        int code = Z_OK;
        do {
            if (!call(flush, room, code)) return false;
        } while (strm_.avail_in != 0 || strm_.avail_out == 0);
        return true;
    }

    [[nodiscard]] bool finish(uInt room) {
        int code = Z_OK;
        do {
            if (!call(Z_FINISH, room, code)) return false;
        } while (code != Z_STREAM_END);
        return true;
    }

    [[nodiscard]] bool fail(std::string what) {
        failure = std::move(what);
        return false;
    }

    bytes out;
    std::string failure;

private:
    z_stream& strm_;
    stream_mode mode_;
    std::size_t budget_;
};

[[nodiscard]] bool run_pattern(stream_runner& run, z_stream& strm, const bytes& input, call_pattern pattern) {
    strm.next_in = const_cast<Bytef*>(input.data());
    switch (pattern) {
    case call_pattern::one_call: {
        strm.avail_in = static_cast<uInt>(input.size());
        int code = Z_OK;
        // One byte more than the bound: a raw stream that fills its room exactly learns that
        // it ended only from the next call.
        const uInt room = static_cast<uInt>(zdeflate_bound(&strm, input.size()) + 1);
        if (!run.call(Z_FINISH, room, code)) return false;
        return code == Z_STREAM_END || run.fail("one call did not end the stream");
    }
    case call_pattern::byte_at_a_time: {
        for (std::size_t i = 0; i < input.size(); ++i) {
            strm.avail_in = 1;
            int code = Z_OK;
            while (strm.avail_in != 0)
                if (!run.call(Z_NO_FLUSH, 1, code)) return false;
        }
        return run.finish(1);
    }
    case call_pattern::sync_flushes:
    case call_pattern::full_flushes: {
        // Chunk i ends with sync_cycle[i % 3]: chunks 0, 1 and 2 get a sync, partial and block
        // flush, and chunk 3 a sync again.
        static constexpr int sync_cycle[] = {Z_SYNC_FLUSH, Z_PARTIAL_FLUSH, Z_BLOCK};
        const bool full = pattern == call_pattern::full_flushes;
        const std::size_t chunk = full ? full_chunk : sync_chunk;
        std::size_t index = 0;
        for (std::size_t at = 0; at < input.size(); at += chunk, ++index) {
            // The last chunk is what remains: 6,000 bytes in chunks of 1,237 give four full chunks
            // and one of 1,052.
            strm.avail_in = static_cast<uInt>(std::min(chunk, input.size() - at));
            const int flush = full ? Z_FULL_FLUSH : sync_cycle[index % std::size(sync_cycle)];
            if (!run.drain(flush, flush_pattern_room)) return false;
        }
        return run.finish(flush_pattern_room);
    }
    }
    return false;
}

}  // namespace

std::string describe(const stream_params& p) {
    return "level " + std::to_string(p.level) + ", strategy " + std::to_string(p.strategy) + ", mem_level " +
           std::to_string(p.mem_level) + ", window_bits " + std::to_string(p.window_bits);
}

std::string describe(call_pattern p) {
    switch (p) {
    case call_pattern::one_call: return "one call";
    case call_pattern::byte_at_a_time: return "byte at a time";
    case call_pattern::sync_flushes: return "sync, partial and block flushes";
    case call_pattern::full_flushes: return "full flushes";
    }
    return "?";
}

void open_stream(z_stream& strm, const stream_params& p) {
    // Resets first so a reused z_stream starts zeroed. An ASSERT here returns only from this
    // function, leaving strm.state null for compress to check.
    strm = z_stream{};
    ASSERT_EQ(zdeflate_init2(&strm, p.level, Z_DEFLATED, p.window_bits, p.mem_level, p.strategy, zdeflate_version,
                             sizeof(z_stream)),
              Z_OK)
        << describe(p);
}

stream_result compress(const stream_params& p, const bytes& input, call_pattern pattern, stream_mode mode) {
    stream_result result;
    z_stream strm{};
    open_stream(strm, p);
    if (strm.state == nullptr) {
        result.failure = "init2 failed";
        return result;
    }
    stream_runner run(strm, mode, input.size());
    result.ok = run_pattern(run, strm, input, pattern);
    result.failure = run.failure;
    result.total_out = strm.total_out;
    result.out = std::move(run.out);
    // The first failure is kept: end's result replaces the message only when the pattern had
    // succeeded.
    if (zdeflate_end(&strm) != Z_OK && result.ok) {
        result.ok = false;
        result.failure = "end did not return Z_OK";
    }
    return result;
}

std::optional<bytes> inflate_stream(const bytes& stream, int window_bits) {
    constexpr int min_inflate_bits = 9;
    // zdeflate takes window_bits 8 as 9, so the decoder's window is at least 9 bits and keeps the
    // stream's sign: -8 becomes -9, and 15 stays 15.
    const int bits = std::max(std::abs(window_bits), min_inflate_bits);
    z_stream d{};
    if (inflateInit2(&d, window_bits < 0 ? -bits : bits) != Z_OK) return std::nullopt;
    bytes out;
    std::vector<std::uint8_t> chunk(1 << 16);
    d.next_in = const_cast<Bytef*>(stream.data());
    d.avail_in = static_cast<uInt>(stream.size());
    int code = Z_OK;
    do {
        d.next_out = chunk.data();
        d.avail_out = static_cast<uInt>(chunk.size());
        code = inflate(&d, Z_NO_FLUSH);
        out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - d.avail_out));
    } while (code == Z_OK && (d.avail_in != 0 || d.avail_out == 0));
    // Z_STREAM_END with input left means bytes after the stream's end, which counts as a refusal.
    const bool ended = code == Z_STREAM_END && d.avail_in == 0;
    inflateEnd(&d);
    if (!ended) return std::nullopt;
    return out;
}

}  // namespace zdeflate_test
