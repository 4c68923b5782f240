// Candidate encodings of one animation frame. A frame can be drawn on three pictures (the
// previous frame disposed with none, background or previous), blended two ways (source or over)
// and filtered two ways (filter type 0 throughout, or a type per row picked by counting distinct
// byte pairs); each (dispose, blend) pair fills two candidate slots with filtered rows. Slot
// index = 4 x dispose op + 2 x blend op + filter mode. Compression and the choice among the
// slots come after.
//
// Owns nothing beyond the slots' vectors and its per-call row buffers; writes only the slots
// and the scratch canvas it is given. Never prints or throws of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/apng/apng_records.h"

namespace apngopt {

// The PNG filter of `type` (0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth) of one row of `length`
// bytes into `out`; `bytes_per_pixel` bytes to the left neighbour; a null `previous` reads as
// a row of zeros.
void filter_row(unsigned char* out, const unsigned char* row, const unsigned char* previous, std::size_t length,
                std::uint32_t bytes_per_pixel, std::uint32_t type);

// Gives every pixel whose alpha byte is 0 the colour bytes that filter `type` predicts there
// (from the already replaced left neighbour, `previous` above), so that they filter to zero.
// Type 0 leaves the row alone. `previous` must be a full row (zeros above the first row).
void predict_transparent_pixels(unsigned char* row, const unsigned char* previous, std::size_t length,
                                std::uint32_t bytes_per_pixel, std::uint32_t alpha_offset, std::uint32_t type);

// Fills slot 2 x pair (filter type 0 on every row) and slot 2 x pair + 1 (per-row type chosen by
// the fewest distinct byte pairs, ties to the lower type) with the filtered rows of the
// rectangle of `image` (`stride` bytes per image row), and marks both valid. The type-0 rows
// run on `threads` threads; the per-row choice always runs on the calling thread.
void filter_rect(context& ctx, const unsigned char* image, const frame_rect& rect, std::uint32_t bytes_per_pixel,
                 std::size_t stride, std::uint32_t pair, std::uint8_t threads);

// One picture a frame can be drawn on. `pair` is 0 (none), 2 (background) or 4 (previous);
// `scratch` holds `canvas_size` bytes and receives the difference image.
struct canvas_variant {
    std::uint32_t pair = 0;
    const unsigned char* reference = nullptr;
    std::vector<unsigned char>* scratch = nullptr;
    bool clear = false;
};

// What every variant of the frame reads: the canvas to reach, the rectangle of the frame before
// it (the one the background variant clears) and the output format.
struct frame_inputs {
    const unsigned char* current = nullptr;
    frame_rect pending;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    apng_output_format format{};
};

struct variant_result {
    frame_rect change;
    bool over_allowed = false;
};

// Builds the source candidates of one variant and, when blending over reproduces the canvas,
// the over candidates. `threads` is passed on to filter_rect.
variant_result build_variant_candidates(context& ctx, const frame_inputs& frame, const canvas_variant& variant,
                                        std::uint8_t threads);

// Paints `rect` of `canvas` with the output's transparent value: the three key bytes for RGB,
// the value's low byte in every byte otherwise (zero for grey+alpha and RGBA).
void clear_rect(unsigned char* canvas, const frame_rect& rect, std::uint32_t width, const apng_output_format& format);

}  // namespace apngopt
