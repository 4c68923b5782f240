// Colour-type reduction of a whole animation: one output colour type for every canvas together,
// chosen so that no frame a viewer composes changes. Canvases are rewritten in place into the
// output form (8 bits per sample); the context receives the output palette, its transparency
// bytes, or the tRNS key of grey and RGB output. The transparent value it fixes is what the
// candidate search paints cleared rectangles and the unchanged pixels of blend-over candidates
// with.
//
// Owns, for one call, a 2 MiB colour bitmap and a 512-slot colour hash. Runs on the calling
// thread; never prints, throws of its own or fails (a failed allocation propagates as
// std::bad_alloc to the optimiser's guard).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/apng/apng_records.h"

namespace apngopt {

// The canvases the reduction works on: canvas k starts at `base + k * stride`; canvases `first`
// to `last` (inclusive) are reduced. Each canvas holds width x height pixels of the input form;
// afterwards its first `canvas_size` bytes hold the output form and the rest is left as it was.
struct canvas_range {
    unsigned char* base = nullptr;
    std::size_t stride = 0;
    std::uint32_t first = 1;
    std::uint32_t last = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// `colour_type` is the canvases' form: 0 grey, 2 RGB, 3 palette (indices into ctx.palette with
// alphas in ctx.trns), 4 grey+alpha or 6 RGBA. For palette input ctx holds the input's PLTE and
// tRNS; for grey or RGB input a key in ctx.trns (2 or 6 bytes) when the input had one.
[[nodiscard]] apng_output_format reduce_colour_type(context& ctx, const canvas_range& canvases,
                                                   std::uint8_t colour_type);

}  // namespace apngopt
