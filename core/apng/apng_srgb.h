// "-srgb" on the lossless route, which a lossless run refuses, so that only a palette animation
// of the other modes (palette animations always take this route) asks for it: what the canvases
// show is converted to sRGB through the still road's Little CMS conversion before the colour
// reduction runs. A palette is converted entry by entry, which converts every pixel exactly as
// converting the composed pixels would (the conversion maps each colour on its own); canvases in
// RGBA (a palette whose translucent entries blend over visible pixels) are converted pixel by
// pixel. Entries that the conversion makes equal become one. Works in place on the canvases and
// the context's palette; allocates only an entry buffer; never prints, throws nothing but
// std::bad_alloc.
#pragma once

#include <cstdint>
#include <span>

#include "core/apng/apng_records.h"
#include "core/apng/colour_reduction.h"
#include "core/records/image_context.h"

namespace apngopt {

// Converts canvases `first`..`last` of `canvases`, held in `colour_type` (3: indices into
// `c.palette`, whose alphas are in `c.trns`; 6: RGBA), from the colour space `file` describes.
// True when they were converted; false, with everything left as it was, when there is nothing
// to convert from or Little CMS cannot use it, or for any other colour type.
[[nodiscard]] bool convert_canvases_to_srgb(std::span<const std::uint8_t> file, context& c,
                                            const canvas_range& canvases, std::uint8_t colour_type,
                                            const image_context& ctx);

}  // namespace apngopt
