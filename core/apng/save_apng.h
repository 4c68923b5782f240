// Output step of the lossless APNG optimiser: rebuilds the animation frame by frame from its
// reduced canvases. Each frame's candidates (three pictures to draw on x two blend ops x two
// filter modes) are built, compressed and ranked; the winner fixes the frame's rectangle and
// blend op and the dispose op of the frame before it, so one frame is held back until the next
// one is decided. The file is assembled in memory: signature, IHDR, acTL, the carried colour
// chunks, PLTE, tRNS, then fcTL and IDAT / fdAT per frame, and IEND.
//
// Owns three scratch canvases and the held-back stream for one call; every other buffer is a
// slot of the context. Rewrites canvases in place (dispose ops applied to the picture before
// each frame). Runs the candidate work on the context's threads, never one parallel loop inside
// another on several threads. Prints nothing; throws only std::bad_alloc (and what a failed
// thread start raises) from its buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/apng/apng_records.h"

namespace apngopt {

// The composed animation as the colour reduction left it: canvas k (1 .. frame_count) starts at
// `canvases + k * stride` and holds `canvas_size` bytes of the output form; `delays` holds the
// delay numerator and denominator of frame k at 2k and 2k + 1.
struct reduced_animation {
    unsigned char* canvases = nullptr;
    std::size_t stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frame_count = 0;
    std::uint32_t play_count = 0;
    const std::uint16_t* delays = nullptr;
};

// Bytes the candidate search may hold at once for a canvas of `canvas_size` bytes and `height`
// rows: three scratch canvases, and for each of the twelve slots its filtered rows and a stream
// buffer of about the same size while it is compressed. Saturates at UINT64_MAX.
[[nodiscard]] std::uint64_t search_memory_bytes(std::uint64_t canvas_size, std::uint32_t height);

// The pictures frame k (2 .. frame_count) is tried on, as pair indices (2 x dispose op of the
// frame before): none always, background when the output has a transparent value to clear with,
// previous from the third frame on.
struct variant_pairs {
    std::uint32_t pair[3] = {};
    std::size_t count = 0;
};
[[nodiscard]] variant_pairs frame_variant_pairs(std::uint32_t k, bool has_transparent);

// Appends the whole file to `out` (expected empty). `colour_chunks` are whole chunks (length,
// type, data, CRC) placed in front of PLTE. False when a frame's candidates could not be
// compressed; `out` then holds a partial file that must be discarded.
[[nodiscard]] bool save_apng(context& ctx, const reduced_animation& animation, const apng_output_format& format,
                             std::span<const std::uint8_t> colour_chunks, std::vector<std::uint8_t>& out);

}  // namespace apngopt
