// zdeflate: the engine's stream compressor with zlib's calling convention.
//
// A caller fills zlib's own `z_stream` record, opens it with `zdeflate_init2`, feeds input and
// output buffers and calls `zdeflate_write` with a flush mode until the stream ends. It writes
// zlib streams (window_bits 8..15) or raw DEFLATE streams (-8..-15), never gzip, with a level
// table of its own. `zdeflate_measure` makes exactly the decisions writing would make but only
// adds each block's byte count to `total_out`; with `zdeflate_copy` a trial can be branched off
// a running stream and priced without touching the original.
//
// Results and messages are zlib's (Z_OK, Z_STREAM_END, Z_STREAM_ERROR, Z_DATA_ERROR,
// Z_MEM_ERROR, Z_BUF_ERROR, Z_VERSION_ERROR; "stream error", "buffer error", "insufficient
// memory" in `msg`). A stream owns its state and buffers (allocated through zalloc/zfree, the
// heap when those are null) from init2 to end, and belongs to one thread; there are no globals.
// Nothing here prints, throws, or calls zlib's compressor; zlib provides only the record and
// the Adler-32 checksum.
#pragma once

#include <zlib.h>

// The version text every caller passes to `zdeflate_init2`; any text starting with "1" is
// accepted, together with the caller's sizeof(z_stream), so that a record of another layout is
// refused before it is touched.
inline constexpr const char* zdeflate_version = "1.2.8-morvimods";

// Opens a stream. level -1..9 (-1 is 6), method 8, window_bits 8..15 (zlib) or -8..-15 (raw;
// 8 is raised to 9), mem_level 1..9, strategy 0..4.
[[nodiscard]] int zdeflate_init2(z_stream* strm, int level, int method, int window_bits, int mem_level,
                                 int strategy, const char* version, int record_size);

// Starts a new stream with the same parameters; tuned values go back to the level's row.
[[nodiscard]] int zdeflate_reset(z_stream* strm);

// Replaces the level's search parameters until the next reset.
[[nodiscard]] int zdeflate_tune(z_stream* strm, int good_length, int max_lazy, int nice_length, int max_chain);

// An upper bound of the bytes a stream with these parameters writes for `source_length` input
// bytes in one finishing call (header and trailer included).
[[nodiscard]] unsigned long zdeflate_bound(const z_stream* strm, unsigned long source_length);

// Compresses; flush 0 none, 1 partial, 2 sync, 3 full, 4 finish, 5 block.
[[nodiscard]] int zdeflate_write(z_stream* strm, int flush);

// As `zdeflate_write`, but finished blocks are only counted into `total_out`; the zlib header,
// trailer and flush markers are real bytes.
[[nodiscard]] int zdeflate_measure(z_stream* strm, int flush);

// Releases the state; Z_DATA_ERROR when the stream was ended before it finished.
[[nodiscard]] int zdeflate_end(z_stream* strm);

// Copies a running stream. allocate 1: `dest` gets a state and buffers of its own. allocate 0:
// `dest` must own a state from an earlier copy of an equal stream (same window, hash and
// buffer sizes and allocator), which is refilled without allocating. Buffered symbols are not
// copied: a copy of a stream with symbols buffered can be measured but not written.
[[nodiscard]] int zdeflate_copy(z_stream* dest, const z_stream* source, int allocate);
