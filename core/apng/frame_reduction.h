// Colour reduction of the frame path: one output colour type for all frames of an animation
// together (every decision looks at the pixels of every frame), the pixels rewritten into it,
// and a transparent key for grey and RGB frames so that the writer can leave unchanged pixels
// out of a frame's rectangle. Samples are 8 bits throughout; all frames share one colour type,
// palette and key. Works in place on the frames; owns nothing beyond a call; never prints or
// throws of its own.
#pragma once

#include <cstdint>

#include "core/apng/frame_records.h"

namespace apngframes {

// A palette entry as it is collected and sorted.
struct palette_entry {
    std::uint32_t count = 0;  // pixels that use it over all frames
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
};

// The order of a reduced palette: transparent entries first (ascending alpha), then by
// descending use, then by R, G, B. A strict weak order, so the sort is the same everywhere.
[[nodiscard]] bool palette_entry_before(const palette_entry& x, const palette_entry& y);

// Distinct values at most a palette holds; one more means "too many".
inline constexpr std::uint32_t palette_limit = 256;
// Above this many distinct greys a grey image is smaller than a palette one.
inline constexpr std::uint32_t grey_over_palette = 128;

// RGBA frames: grey+alpha, RGB with a key, grey with a key or a palette, or RGBA.
void reduce_frames_rgba(frame_set& frames);
// RGB frames (with the key of their tRNS, if any): grey with a key, a palette, or RGB.
void reduce_frames_rgb(frame_set& frames);
// Grey+alpha frames: grey with a key when every alpha is 0 or 255, else a palette, or grey+alpha.
void reduce_frames_grey_alpha(frame_set& frames);
// Palette frames whose used entries are all transparent or opaque greys become grey with a key.
void reduce_frames_palette(frame_set& frames);

// Grey and RGB frames without a tRNS get the first value no pixel of any frame has as their key
// (RGB: among the colours whose channels are multiples of 16); none free leaves them without.
void find_frame_key(frame_set& frames);

}  // namespace apngframes
