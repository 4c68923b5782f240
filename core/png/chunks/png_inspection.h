// The first look at a still or animated PNG file before anything is decoded: the header, the
// size limits and the chunk structure decide whether the file is optimised at all, whether it
// is animated (and complete enough for the APNG optimiser), and fill the fields of the file's
// image context that the later steps read. Reads only the bytes it is given; never allocates,
// prints or throws.
#pragma once

#include <cstdint>
#include <span>

#include "core/records/image_context.h"
#include "lodepng/lodepng.h"

// The largest image optimised: 16,383 squared pixels.
inline constexpr std::uint64_t max_optimised_pixels = 16383ull * 16383ull;

// Reads the header into `state` (the file's own colour mode) and `ctx`, walks the chunks and
// returns 0 when the file may be optimised; 1 for a refused file (no size, too many pixels,
// 16 bits in lossless mode, a broken chunk type, an animation the APNG optimiser could not
// rebuild while APNG handling is on, missing IHDR, IDAT or IEND); otherwise the low byte of the
// header's codec error.
[[nodiscard]] std::uint8_t inspect_png_chunks(std::span<const unsigned char> input, lodepng::State& state,
                                              image_context* ctx);

// Which colour type `colour_type_from_state` copies.
inline constexpr unsigned colour_type_of_file = 0;
inline constexpr unsigned colour_type_of_encoder_choice = 1;

// Copies a colour type into `target_colour_type`: the file's own (from `state.info_png`), or
// the one the state's last encode chose (`state.output_mode`). 0, 2, 3 and 4 are kept; any
// other value becomes 6.
void colour_type_from_state(unsigned which, const lodepng::State& state, image_context* ctx);
