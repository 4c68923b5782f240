// Thread counts of both animation routes (the lossless route and the frame path), chosen in one
// place. An animation's loops and final compressor gain from several threads even in a folder
// run that leaves each file one, so both routes raise the count, but never past the processors
// the run may use: threads beyond them only wait for each other. No count changes a byte.
// Never prints or throws.
#pragma once

#include <cstdint>

namespace apngopt {

// Both routes run on at least this many threads, whatever the file workers leave, where the run
// has that many processors.
inline constexpr std::uint8_t min_image_threads = 8;

// zopfli's one-thread form writes other streams than its threaded form, and every count of two or
// more writes the same: an animation's zopfli always gets at least this many.
inline constexpr std::uint8_t zopfli_threaded_form = 2;

// The image threads an animation runs on, given those the file workers leave it: raised to
// min_image_threads, or to the processors the run may use where there are fewer; never lowered.
[[nodiscard]] std::uint8_t animation_threads(std::uint8_t image_threads);

// zopfli's thread count where a route asks for `wanted`: no more than the processors the run may
// use, and never fewer than the threaded form's, so that the stream is the same on one processor
// as on many.
[[nodiscard]] std::uint8_t animation_zopfli_threads(std::uint8_t wanted);

}  // namespace apngopt
