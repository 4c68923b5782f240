// Records of the lossless APNG optimiser. One `context` lives on the stack of every
// `optimize_apng` call and is passed by reference to every step: the decoder fills its palette,
// transparency and key fields, the colour reduction rewrites them for the output, the writer
// takes sequence numbers from it, and the candidate search keeps its twelve slots in it.
// `apng_output_format` is what the colour reduction hands to the candidate construction and to
// the output step. Plain data: nothing here owns threads or files, prints or throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace apngopt {

// Candidates per frame: three variants (none, background, previous) x two blend ops x two
// rectangles; a slot's index encodes them (dispose op = index >> 2, blend op = (index >> 1) & 1).
inline constexpr std::size_t candidate_slot_count = 12;

// Entries of a PNG palette, and bytes of the tRNS data the context can hold.
inline constexpr std::size_t palette_capacity = 256;

// A rectangle of a canvas, in pixels: a frame's, or the change between two pictures.
struct frame_rect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct candidate_slot {
    std::vector<std::uint8_t> filtered;    // filter type byte + row, per rectangle row
    std::vector<std::uint8_t> compressed;  // zlib stream of `filtered`
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t valid = 0;  // 1 once the slot holds a candidate
};

struct palette_rank {
    std::uint32_t index = 0;        // palette index
    std::uint32_t count = 0;        // pixels that use it, over all frames
    std::uint32_t transparent = 0;  // 1 when the entry shows as fully transparent
};

namespace detail {
[[nodiscard]] constexpr std::array<std::uint8_t, palette_capacity> opaque_trns() {
    std::array<std::uint8_t, palette_capacity> alpha{};
    for (auto& a : alpha) a = 255;
    return alpha;
}
}  // namespace detail

class thread_pool;

struct context {
    // Working palette R, G, B per entry: the input's PLTE, later the output palette.
    std::uint8_t palette[palette_capacity][3] = {};
    // Alpha per palette entry; for grey and RGB output the tRNS bytes of the key (2 or 6 bytes).
    std::array<std::uint8_t, palette_capacity> trns = detail::opaque_trns();
    std::uint32_t palette_count = 0;
    std::uint32_t trns_count = 0;  // bytes of `trns` in use (2: grey key, 6: RGB key)
    // The input's tRNS key at full sample precision: grey in `grey_key`, R, G, B in `rgb_key`.
    std::uint16_t grey_key = 0;
    std::array<std::uint16_t, 3> rgb_key{};
    // The native value that paints a transparent pixel (first palette entry with alpha 0, or the
    // 8-bit grey key); -1 when the native type has none.
    std::int32_t transparent_fill = -1;
    // 1 while the native canvases hold every frame exactly; the decoder clears it when a blend or
    // a dispose could only be shown in RGBA.
    std::int32_t native_exact = 1;
    // Next APNG sequence number, shared by fcTL and fdAT chunks.
    std::uint32_t sequence = 0;
    std::array<candidate_slot, candidate_slot_count> slots{};
    std::array<palette_rank, palette_capacity> palette_ranks{};
    std::uint8_t final_level = 7;  // bdeflate level of every candidate compression
    bool use_zopfli = false;       // the winner is compressed once more with zopfli
    std::uint8_t zopfli_level = 2;
    std::uint16_t zopfli_iterations = 1;
    std::uint8_t zopfli_threads = 12;
    std::uint8_t zopfli_ignore_prior_stats = 0;
    std::uint8_t threads = 1;  // threads of this optimiser's loops
    // The file's threads for those loops, owned by the driver; null: each loop starts its own.
    thread_pool* pool = nullptr;
};

struct apng_output_format {
    std::uint8_t colour_type = 6;        // output PNG colour type: 0, 2, 3, 4 or 6
    std::uint32_t bytes_per_pixel = 4;   // 1, 2, 3 or 4
    std::uint32_t row_bytes = 0;         // width x bytes_per_pixel
    std::uint64_t canvas_size = 0;       // row_bytes x height
    bool has_transparent = false;        // some output value shows as fully transparent
    // That value: the palette index, the grey key, the RGB key as R + G x 256 + B x 65,536, or 0
    // for grey+alpha and RGBA, whose transparent pixel is all zero bytes.
    std::uint32_t transparent_value = 0;
};

}  // namespace apngopt
