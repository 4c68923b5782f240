// Ranking of one frame's candidates: every candidate's filtered rows are compressed with
// bdeflate at the effort level's final level, the shortest stream wins (equal sizes: the lower
// slot), and the winner alone may get a second, slower compression with zopfli, kept only when
// strictly shorter. Streams are zlib streams (header, raw DEFLATE, big-endian Adler-32).
//
// Owns one bdeflate compressor per compression, created and released on the thread that uses
// it; writes only the slots of the context. Never prints or throws of its own (std::bad_alloc
// from a vector reaches the caller).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/apng/apng_records.h"

namespace apngopt {

// The zlib stream of data[0, length) at bdeflate `level` into `out` (sized to the stream
// exactly); false, with `out` empty, when the level has no compressor or the compression failed.
[[nodiscard]] bool deflate_to_vector(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& out,
                                     int level);

// The zlib stream of data[0, length) by zopfli (header 78 DA) into `out`; false when zopfli
// produced nothing.
[[nodiscard]] bool zopfli_to_vector(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& out,
                                    std::uint32_t level, std::uint32_t threads, std::uint32_t iterations,
                                    std::uint8_t ignore_prior_stats);

// Compresses every valid slot with filtered rows at `ctx.final_level`, on `ctx.threads` threads;
// false when there was none or some compression failed.
[[nodiscard]] bool rank_candidates(context& ctx);

// The winning slot (shortest stream, lower slot on equal sizes), after releasing the losers'
// filtered rows and, with `ctx.use_zopfli`, recompressing the winner; -1 when no slot holds a
// stream.
[[nodiscard]] int finalize_best(context& ctx);

}  // namespace apngopt
