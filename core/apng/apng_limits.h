// Limits of the APNG optimisers: what an animation may ask of one file's memory before anything
// is allocated for it. Every size derived from a file is computed in checked 64-bit arithmetic
// and held against these numbers first, because a zero-filled allocation the kernel overcommits
// gets the process killed when its pages are touched instead of throwing std::bad_alloc.
#pragma once

#include <cstdint>

namespace apngopt {

// Canvases (and the raw frame buffer beside them) that one animation may occupy: 2 GiB. A larger
// animation is refused by the decoder and left unchanged.
inline constexpr std::uint64_t canvas_memory_budget = std::uint64_t{2} << 30;

// Largest canvas, in pixels (16,384 x 16,384).
inline constexpr std::uint64_t max_canvas_pixels = 268'435'456;

// Largest acTL frame count accepted.
inline constexpr std::uint32_t max_animation_frames = 100'000;

// Every frame needs at least one fcTL chunk: length, type, 26 data bytes and CRC. A frame count
// that the bytes after the acTL cannot hold at this size each is refused before any canvas of it
// is allocated.
inline constexpr std::uint64_t min_bytes_per_frame = 12 + 26;

}  // namespace apngopt
