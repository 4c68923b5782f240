// Entries of the animated-PNG optimiser, called by the still-PNG road for files whose chunks
// describe a complete animation. `optimize_apng` rebuilds the animation losslessly (the
// lossless route); `optimize_apng_frames` runs the frames through the reduction steps of the
// still road (the frame path) and keeps that file only where it is smaller than the lossless
// route's. Each writes its result over the input only when it is smaller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/records/image_context.h"
#include "lodepng/state.h"

// `input` is the whole file, `output` empty on entry and again on return; `state` and
// `scratch` belong to the caller and are not used. Raises `ctx->image_threads` as
// `animation_threads` does (apng_threads.h) and reads a missing effort level (`png_level`
// above 4) as 0, in the caller's record too. A file that cannot be decoded or rebuilt, or whose
// new version cannot be written, is left as it was with result 1; one that does not shrink is
// left as it was with result 0. Returns the result, also left in `ctx->error`.
std::uint8_t optimize_apng(const char* path, const std::vector<unsigned char>& input, std::vector<unsigned char>& output,
                           lodepng::State* state, std::vector<unsigned char>* scratch, image_context* ctx);

// The lossless route's new file for `input` (the whole file), not written: `file` empty where
// the file is to stay as it is. `held` bytes (a file the caller keeps meanwhile) count in the
// route's share of the run's memory. Settles `ctx` as `optimize_apng` does. Returns 1 when the
// route cannot read or rebuild the file, else 0.
[[nodiscard]] std::uint8_t rebuild_apng(std::span<const unsigned char> input, image_context* ctx, std::uint64_t held,
                                        std::vector<unsigned char>& file);

// The automatic and lossy modes. The frame path's pixels are not always exact, and its writer
// is not always the smaller: its file is written only where it is smaller than the lossless
// route's file for the same animation, else the lossless route's is (each only when smaller
// than the input). The lossless route is left out where it cannot give the same picture or
// cannot read the file: where "-resize=" must shrink the canvas or "-srgb" is asked (the route
// resizes nothing and converts only palette animations), and where it fails; where the frame
// path fails, the lossless route's file is still written when there is one. `left_size` is the
// size of the exact file the caller leaves where nothing is written, when that is not the input
// itself (under "-strip", the input's own frames without the metadata): where both routes are
// compared, either has to beat it too. `input` is the whole file; it is released before the
// frame path reads the file again, so that one copy of it is held at a time. Returns the file's
// result, also in `ctx->error`: 1 also for an animation that "-resize=" had to shrink and whose
// result is not written (not smaller, or unable to hold what it must keep), as for a still
// image. `ctx` ends as the frame path leaves it, with `output_size` the size written.
std::uint8_t optimize_apng_frames(const char* path, std::vector<unsigned char>& input,
                                  std::optional<std::size_t> left_size, image_context* ctx);

// Writes `file` over the animation at `path` when it is smaller than the input
// (`ctx->input_size`) and longer than 37 bytes, through a temporary file and a rename, and sets
// `ctx->output_size`: 0, or 1 when the write failed. Where it is not written, `left`.
[[nodiscard]] std::uint8_t write_smaller_animation(const char* path, const std::vector<unsigned char>& file,
                                                   std::uint8_t left, image_context* ctx);

// Whether "-resize=" asks to shrink the canvas that `ctx` describes (width and height of the
// header): its longer side is above the target. Only the frame path resizes.
[[nodiscard]] bool animation_resize_asked(const image_context& ctx);
