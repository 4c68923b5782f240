// Decoder of the lossless APNG optimiser: turns a whole PNG or APNG file held in memory into
// one composed picture per canvas index (the picture a viewer shows after each frame), in the
// native colour type at 8 bits per sample and in RGBA, with the frame delays, and fills the
// context's palette, transparency, keys, `transparent_fill` and `native_exact`. It walks the
// chunks itself (CRCs are not checked; sequence numbers and every frame's Adler-32 are), applies
// the dispose and blend ops, and refuses anything it cannot compose exactly as the format says.
//
// It owns its canvases until it hands them over in `decoded_apng`, one libdeflate decompressor
// and one raw frame buffer, all released on every path. Every size derived from the file is
// checked in 64-bit arithmetic against `canvas_memory_budget` (apng_limits.h) before anything is
// allocated. It prints nothing and throws nothing: std::bad_alloc becomes a result.
#pragma once

#include <cstdint>
#include <vector>

#include "core/apng/apng_chunks.h"
#include "core/apng/apng_limits.h"
#include "core/apng/apng_records.h"

namespace apngopt {

// What the decoder delivers. Canvas k (0 .. frame_count) is the picture after frame k has been
// drawn; canvas 0 holds a separate default image, or stays zero when the default image is the
// first frame (`first_canvas` 1). Only the sets the colour type fills are allocated: there are no
// native canvases for colour type 6 (RGBA is its native form) and no RGBA canvases for colour
// type 4 (the native grey+alpha canvases hold it exactly); every other type has both.
struct decoded_apng {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t colour_type = 6;
    std::uint8_t bit_depth = 0;  // of the input; the canvases always hold 8 bits per sample
    std::uint32_t first_canvas = 0;
    std::uint32_t frame_count = 0;  // acTL num_frames
    std::uint32_t play_count = 0;   // acTL num_plays
    // The tRNS key names a sample the bit depth cannot hold (see key_beyond_depth): the file is
    // decoded as showing no transparency, which not every viewer does.
    bool key_out_of_range = false;
    // frame_count + 1 canvases of channels x width x height bytes (grey 1, RGB 3, palette 1,
    // grey+alpha 2), or empty for colour type 6.
    std::vector<std::uint8_t> native_canvases;
    // frame_count + 1 canvases of 4 x width x height bytes, or empty for colour type 4.
    std::vector<std::uint8_t> rgba_canvases;
    // Delay numerator and denominator of the frame drawn into canvas k at 2k and 2k + 1.
    std::vector<std::uint16_t> delays;
};

enum class decode_result : std::uint8_t {
    ok = 0,
    malformed,      // not a file this decoder composes exactly (structure, values, data)
    over_budget,    // the canvases would exceed canvas_memory_budget
    out_of_memory,  // an allocation within the budget failed
};

// Bytes the canvases, delays and raw buffer of an animation of `canvas_count` canvas indices
// would take, or UINT64_MAX when that does not fit in 64 bits.
[[nodiscard]] std::uint64_t canvas_set_bytes(std::uint32_t width, std::uint32_t height, std::uint8_t colour_type,
                                             std::uint8_t bit_depth, std::uint64_t canvas_count);

// Decodes the file [begin, end). On any result but `ok` the header is left as the caller gave it
// (it should be default-constructed) and the context's fields may have been partly written.
// `memory_budget` caps what the canvases, delays and raw buffer may take (see canvas_set_bytes).
[[nodiscard]] decode_result decode_apng(context& ctx, const std::uint8_t* begin, const std::uint8_t* end,
                                        decoded_apng& header, std::uint64_t memory_budget = canvas_memory_budget);

}  // namespace apngopt
