// Compressor hooks and the rules that install them. Every PNG encode of the engine hands its
// filtered rows to the hook in the codec state; the hooks here turn them into a raw DEFLATE
// stream with one bdeflate level each, or with zopfli configured by the four bytes of
// `image_context::zopfli_params` that the state's custom context points at. The choice
// functions pick a hook (and the filter strategy) for an image from its effort level, size,
// colour type and statistics: quick trials, the final lossless encode, and the lossy modes.
//
// Owns: a hook owns its compressor for one call and hands its output block (C allocator) to the
// codec, which frees it; nothing is kept between calls, so the stream depends only on the input
// and the parameters. zopfli starts and joins its own threads when asked for more than one.
// The choice functions only write the state's `compress_callback`, `custom_context` and
// `filter_strategy` and the context fields they name; `custom_context` then points into the
// context, which must outlive every encode of that state. A parallel trial that works on a copy
// of the context chooses its hook on that copy, so that it reads its own zopfli parameters.
// Never: prints or throws. A hook that cannot allocate its output, or whose zopfli run fails,
// returns a non-zero number and the encode fails with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/png/lossless/filter_codes.h"
#include "core/records/image_context.h"
#include "lodepng/state.h"

// One bdeflate run of the whole input at `level` into a block from the C allocator. Under a
// `size_limit` (0: none) the room ends just past it, so a stream that grows past the limit stops
// at the block that reaches it and the run returns lodepng::error_over_size_limit.
[[nodiscard]] unsigned compress_bdeflate(int level, unsigned char** out, std::size_t* outsize, const unsigned char* in,
                                         std::size_t insize, std::size_t size_limit);

// The bdeflate hook of one level; of the settings only `size_limit` is read.
template <int level>
unsigned compress_level(unsigned char** out, std::size_t* outsize, const unsigned char* in, std::size_t insize,
                        const lodepng::compress_settings* settings) {
    return compress_bdeflate(level, out, outsize, in, insize, settings != nullptr ? settings->size_limit : 0);
}

// The levels that have a hook of their own, by the names the choice tables and tests use.
inline constexpr lodepng::compress_callback* compress_level_0 = compress_level<0>;
inline constexpr lodepng::compress_callback* compress_level_4 = compress_level<4>;
inline constexpr lodepng::compress_callback* compress_level_7 = compress_level<7>;
inline constexpr lodepng::compress_callback* compress_level_8 = compress_level<8>;
inline constexpr lodepng::compress_callback* compress_level_9 = compress_level<9>;
inline constexpr lodepng::compress_callback* compress_level_10 = compress_level<10>;
inline constexpr lodepng::compress_callback* compress_level_11 = compress_level<11>;
inline constexpr lodepng::compress_callback* compress_level_12 = compress_level<12>;
inline constexpr lodepng::compress_callback* compress_level_13 = compress_level<13>;
inline constexpr lodepng::compress_callback* compress_level_77 = compress_level<77>;
inline constexpr lodepng::compress_callback* compress_level_88 = compress_level<88>;
inline constexpr lodepng::compress_callback* compress_level_89 = compress_level<89>;

// The zopfli hook: level, threads, iterations and the prior-statistics flag from the four bytes
// at `settings->custom_context` (a `zopfli_param_bytes`); without settings or context, level 2,
// one thread, one iteration, flag 0. Under the settings' `size_limit` it stops where its stream
// is known to pass the limit, with lodepng::error_over_size_limit.
unsigned compress_zopfli(unsigned char** out, std::size_t* outsize, const unsigned char* in, std::size_t insize,
                         const lodepng::compress_settings* settings);

// Result of a hook whose zopfli run failed (its output block failing to allocate is the codec's
// out-of-memory number, 83).
inline constexpr unsigned compressor_failed = 1;

// Installs the bdeflate hook of `code` (0, 4, 7, 8, 9, 10, 11, 12, 13, 88 or 89; any other
// code gets level 77) and records the code in `compressor_level`, also a code without a hook
// of its own.
void set_compressor_level(std::uint8_t code, lodepng::LodePNGState& state, image_context* ctx);

// The hook of a lossless encode: `trial` for the quick trial encodes, else the final encode.
// Both first raise an `image_threads` of 1 to the hardware thread count (at most 16) for an
// image above 1,048,576 pixels; the final encode lowers it to 1 for small grey or palette
// images at the highest levels. Parallel work of the image takes `image_threads` as its team
// size, but no choice depends on it: where zopfli takes the image's threads it gets at least
// two, so the stream is that of zopfli's threaded form on any machine and in any run.
void choose_compressor(bool trial, lodepng::LodePNGState& state, image_context* ctx);

// The hook of the lossy modes (never zopfli).
void choose_compressor_lossy(lodepng::LodePNGState& state, image_context* ctx);

// `filter_strategy` := the strategy of `code`; `chosen_filter_strategy` := `code`.
void set_filter_strategy(filter_code code, lodepng::LodePNGState& state, image_context* ctx);

// The same for a code as the context records it (one read back from `chosen_filter_strategy`).
void set_filter_strategy(std::uint8_t code, lodepng::LodePNGState& state, image_context* ctx);

// The automatic filter strategy for the image's target colour type, level, size and colours.
void choose_filter_strategy(lodepng::LodePNGState& state, image_context* ctx);
