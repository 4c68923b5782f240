// The last decision of a still PNG in the automatic mode (with or without "-q="): the lossy
// modes trade pixels for bytes, and that trade is worth it only where it buys bytes. The road's
// result (a lossy mode's, or the optimiser's run on the automatic mode's own statistics where it
// chose lossless mode) is kept only by the rule of exact_or_lossy_rule.h, against the smallest
// exact file of the same pixels (those the run resized, converted to sRGB or flattened, which
// are not the lossy mode's doing): the file "-l" writes for them, which is the input itself
// where "-l" leaves it as it is, or under "-strip" the input's own image data without the
// metadata. Sizes are the files as written, with the chunks they carry.
//
// The exact encoding costs a full run of the lossless optimiser, several times the lossy
// encode. Where the road's result is far smaller than quick exact encodes (the smallest-sum
// filter, and where that one is not close, also no filter), no run of the optimiser comes near
// it, so the optimiser runs only where one of them comes close to the size to beat: the road's
// file, or what the run leaves where it writes nothing, where that is smaller.
//
// Owns for one call: a copy of the pixels for the exact encode, and the results; for a lossy
// mode's image of more than a megapixel, the OpenMP sections that make the first quick exact
// encode beside the lossy encode (each section on its own codec state and output). Never prints
// or throws of its own (std::bad_alloc from a copy or an encode is the file's own failure).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/records/exact_or_lossy_rule.h"
#include "core/records/image_context.h"
#include "lodepng/lodepng.h"

// How far above the size to beat the smaller quick exact encode may come for the optimiser to
// run. Over 1,625 real files (icons, screenshots, diagrams, plots, wallpapers and theme art of
// Debian packages), 848 of them taken to a lossy mode, at the default quality and at "-q=70",
// the smaller quick encode came at most 1.30 times the size to beat wherever the optimiser's
// file won (up to 1.75 times the optimiser's file where a lossy result was far smaller); over
// another 1,144 taken to a lossy mode (Adwaita's and GNOME's icons, game textures, wallpapers),
// at most 1.46 times (Adwaita's 512-pixel folder icons, whose optimised files come up to 1.58
// times smaller than the quick encode). 1.5 keeps a margin above that without running the
// optimiser on most photographs, for which it runs many times longer than the lossy encode.
inline constexpr std::uint64_t quick_exact_margin_num = 3;
inline constexpr std::uint64_t quick_exact_margin_den = 2;

// Whether the optimiser may beat `size_to_beat`, from the quick exact encode's `quick_size`.
[[nodiscard]] constexpr bool exact_may_win(std::uint64_t quick_size, std::uint64_t size_to_beat) {
    return quick_size * quick_exact_margin_den <= size_to_beat * quick_exact_margin_num;
}

// Encodes `pixels` (RGBA, `ctx` width × height) in the mode `ctx->mode` says; `input` is the
// file as read, `input_mode` its colour mode. The road's result is kept only by the rule above,
// against the smallest exact file: the optimiser's, run with `exact` (the context lossless mode
// settles for these pixels), or the one the run leaves where it writes nothing. Where an exact
// file wins, `output`, `pixels` and `*ctx` end as the optimiser leaves them, or `output` empty
// where the input stays (or is stripped). Lossless mode with the statistics of `exact` runs the
// optimiser alone. Returns the result, also in `ctx->error`; a failed lossy encode fails the
// file as before, a failed optimiser run leaves the other results.
std::uint8_t encode_exact_or_lossy(std::vector<unsigned char>& output, std::vector<unsigned char>& pixels,
                                   std::span<const unsigned char> input, const lodepng::color_mode& input_mode,
                                   image_context* ctx, const image_context& exact);
