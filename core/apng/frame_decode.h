// Frame decoding and read-back of the frame path. `decode_frames` walks an animated PNG held in
// memory and decodes every frame with a libpng progressive reader of its own, fed the stored
// chunks with a header patched to the frame's size, then composes it onto the canvas by the
// frame's blend op and applies its dispose op, keeping one RGBA snapshot of the canvas per
// frame. `read_back_frames` reads the stacked image that the lossy encoders wrote back with
// libpng and cuts it into frames; `cut_rgba_stack` does the same for RGBA pixels in memory.
//
// libpng runs with error and warning functions of our own that print nothing: an error jumps
// back to the call that fed the reader, which then fails. Every size derived from the file is
// computed in 64 bits and held against the memory budget before anything is allocated. Owns
// its readers and canvases for one call; never prints or throws of its own (std::bad_alloc from
// a vector reaches the caller).
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "core/apng/frame_records.h"

namespace apngframes {

enum class frame_status : std::uint8_t {
    ok = 0,
    malformed,    // a chunk, a frame control or the compressed data is not a whole animation
    unsupported,  // 16 bits per sample: the 8-bit canvases cannot hold the frames
    over_budget,  // the snapshots and the work on them would not fit in `memory_budget`
    // Decoded whole, but its tRNS key lies outside the samples' range: viewers differ on which
    // pixels it makes transparent, so no rebuilt file could show what each shows now.
    key_out_of_range,
};

// The chunk walk stops at a chunk whose length field says more than this.
inline constexpr std::uint32_t max_frame_chunk_length = 8'000'000;
// Largest canvas side.
inline constexpr std::uint32_t max_canvas_side = 16'384;

// Bytes the frame path needs at most for `frames` canvases of width x height: the snapshots and
// three more copies of the stack for its encode and read-back, plus four working canvases;
// UINT64_MAX when that does not fit in 64 bits.
[[nodiscard]] std::uint64_t frame_path_bytes(std::uint32_t width, std::uint32_t height, std::uint64_t frames);

// Asked once, before any canvas is allocated, whether the path may take `bytes` (what
// `frame_path_bytes` gives for the file's canvas and frame count); false refuses the file.
using frame_admission = std::function<bool(std::uint64_t bytes)>;

// Decodes every frame of `file` into `out` (cleared first). Fails unless the walk ends at IEND
// with the last frame composed and the file is an animation the lossless route would take as
// well: one acTL before every frame, as many frames as it counts, a first frame that covers the
// canvas and holds the image data, later frames in fdAT, fcTL and fdAT numbered 0, 1, 2, ... in
// file order, palette and transparency before the first frame, no critical chunk other than the
// four PNG knows. Both routes thus take the same decision on the same odd file. On any status
// but `ok` the stack is left empty.
[[nodiscard]] frame_status decode_frames(std::span<const std::uint8_t> file, const frame_admission& admit,
                                         snapshot_stack& out);

// Reads the stacked PNG `png` back and cuts it into one frame per delay: frame height =
// min(total height / count, `canvas_height`). False when libpng fails, the image is not 8 bits
// per sample or its height is not a multiple of the frame count.
[[nodiscard]] bool read_back_frames(std::span<const std::uint8_t> png, const std::vector<frame_delay>& delays,
                                    std::uint32_t canvas_height, frame_set& out);

// Cuts `count` RGBA frames of width x frame_height out of `pixels` (rows packed, frame after
// frame) into `out`, which becomes RGBA without palette or key.
void cut_rgba_stack(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t frame_height,
                    const std::vector<frame_delay>& delays, frame_set& out);

}  // namespace apngframes
