// Entries of the animated-PNG optimiser, called by the still-PNG road for files whose chunks
// describe a complete animation. `optimize_apng` rebuilds the animation losslessly;
// `optimize_apng_frames` runs the frames through the reduction steps of the still road. Each
// writes its own result over the input only when it is smaller.
#pragma once

#include <cstdint>
#include <vector>

#include "core/records/image_context.h"
#include "lodepng/state.h"

// `input` is the whole file, `output` empty on entry and again on return; `state` and
// `scratch` belong to the caller and are not used. Raises `ctx->image_threads` to at least 8
// and reads a missing effort level (`png_level` above 4) as 0, in the caller's record too. A
// file that cannot be decoded or rebuilt, or whose new version cannot be written, is left as it
// was with result 1; one that does not shrink is left as it was with result 0. Returns the
// result, also left in `ctx->error`.
std::uint8_t optimize_apng(const char* path, const std::vector<unsigned char>& input, std::vector<unsigned char>& output,
                           lodepng::State* state, std::vector<unsigned char>* scratch, image_context* ctx);

// `output` empty on entry. Returns the file's result, also in `ctx->error`: 1 also for an
// animation that "-resize=" had to shrink and whose result is not written (not smaller, or
// unable to hold what it must keep), as for a still image.
std::uint8_t optimize_apng_frames(const char* path, std::vector<unsigned char>& output, image_context* ctx);

// Whether "-resize=" asks to shrink the canvas that `ctx` describes (width and height of the
// header): its longer side is above the target. Only the frame path resizes.
[[nodiscard]] bool animation_resize_asked(const image_context& ctx);
