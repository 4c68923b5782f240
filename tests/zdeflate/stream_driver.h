// Driving zdeflate streams in tests: open a stream, push an input through it with a given
// pattern of calls (writing or measuring), and decode the result with zlib's inflate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

#include "corpus.h"

namespace zdeflate_test {

struct stream_params {
    int level = 6;
    int strategy = Z_DEFAULT_STRATEGY;
    int mem_level = 8;
    int window_bits = 15;  // negative: raw DEFLATE
};

[[nodiscard]] std::string describe(const stream_params& p);

// How the input reaches the stream.
enum class call_pattern {
    one_call,        // all input and output room at once, finish
    byte_at_a_time,  // one byte of input and one of output room per call
    sync_flushes,    // chunks, each ended by a sync, partial or block flush in turn
    full_flushes,    // chunks, each ended by a full flush
};

[[nodiscard]] std::string describe(call_pattern p);

enum class stream_mode { write, measure };

struct stream_result {
    bool ok = false;           // every call returned what the pattern expects, and the stream ended
    std::string failure;       // what went wrong otherwise
    bytes out;                 // bytes that reached next_out
    std::uint64_t total_out = 0;
};

// Opens a stream with `p`, runs `input` through it and ends it.
[[nodiscard]] stream_result compress(const stream_params& p, const bytes& input, call_pattern pattern,
                                     stream_mode mode = stream_mode::write);

// Opens a stream or fails the current test.
void open_stream(z_stream& strm, const stream_params& p);

// Decodes a zlib (window_bits > 0) or raw stream with zlib, with the window the stream
// declares; empty when inflate refuses it or it does not end exactly at its last byte.
[[nodiscard]] std::optional<bytes> inflate_stream(const bytes& stream, int window_bits);

}  // namespace zdeflate_test
