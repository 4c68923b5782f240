// The frame path of the automatic and lossy modes, in the steps its driver reads as: decode
// every frame onto a full canvas, stack the canvases into one tall RGBA image, run the still-PNG
// analysis and transforms once on the stack (resizing frame by frame), re-encode it in mode 2
// or 3, cut it back into frames, merge identical neighbours, reduce the colours over all frames
// and write the animation with rectangle trials; the file is replaced only by a smaller result.
// Declared here for the tests, which can hand in the final compressor, and for the engine's
// choice between the two routes (`optimize_apng_frames`, apng.h). Prints nothing; any failure
// fails the file and leaves it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/apng/frame_records.h"
#include "core/apng/frame_writer.h"
#include "core/records/image_context.h"

namespace apngframes {

// Delays above 16 bits are brought into fcTL's two 16-bit fields, keeping their ratio as
// closely as the fields allow; a denominator of 0 stands for 100.
[[nodiscard]] frame_delay fit_delay(frame_delay d);
// The delay of two frames merged into one: num1/den1 + num2/den2, reduced, in 64 bits.
[[nodiscard]] frame_delay add_delays(frame_delay a, frame_delay b);

// Merges runs of byte-equal consecutive frames into their last frame, adding the delays.
void merge_equal_frames(frame_set& frames);

// The frame path's new file for the animation at `path`, not yet written, in `output`: empty
// where the file is to stay as it is, and after a failure. Returns the file's result should
// that file not be written: 1 for a failure, and for an animation that "-resize=" had to shrink
// or whose colours "-srgb" had to convert; else 0. `held` bytes (a file the caller keeps
// meanwhile) count in the path's share of the run's memory. `compressor` is the final
// compressor (null: the effort level's). A file of `size_limit` bytes or more is not wanted
// (the caller holds a smaller one): the path stops writing it and leaves `output` empty.
[[nodiscard]] std::uint8_t build_frames(const char* path, std::vector<unsigned char>& output, image_context* ctx,
                                        const frame_compressor* compressor, std::uint64_t held,
                                        std::uint64_t size_limit);

// The frame path alone, its file written when smaller than the input: `output` keeps what was
// written. Returns the file's result, also in `ctx->error`.
[[nodiscard]] std::uint8_t run_frame_path(const char* path, std::vector<unsigned char>& output, image_context* ctx,
                                          const frame_compressor* compressor);

}  // namespace apngframes
