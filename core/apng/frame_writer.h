// Writer of the frame path: the new animation from full-canvas frames that share one colour
// type, palette and key. Every frame after the first is tried six ways on top of the previous
// one (the previous frame left in place, cleared to the key, or undone to the canvas before it;
// each with blend source, or blend over a difference image), each measured with a fast zdeflate
// stream; only the smallest is compressed with the strong compressor of the effort level. The
// layout is the optimiser's: signature, IHDR, the colour chunks carried from the input, acTL,
// PLTE, tRNS, then fcTL and IDAT or fdAT per frame, IEND; a single frame is a still PNG.
//
// Owns its trial stream, trial buffers and working images for one call, all released before it
// returns; runs on the calling thread (only zopfli starts threads of its own). Never prints or
// throws of its own; a failed compression fails the whole write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/apng/frame_records.h"

namespace apngframes {

// Compresses `raw` into one zlib stream in `out` (cleared first); false when it failed.
using frame_compressor = std::function<bool(std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& out)>;

// The strong compressor of an effort level: 0, 1, 2 bdeflate levels 7, 8, 88; 3 zopfli with one
// iteration; any other value (4, and 0xFF when no level was given) zopfli with two.
[[nodiscard]] frame_compressor compressor_for_level(std::uint8_t png_level, std::uint8_t threads);

// One rectangle trial: which image was measured over which rectangle, and its size.
struct rect_trial {
    const std::uint8_t* image = nullptr;
    std::uint64_t size = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool valid = false;
};
inline constexpr std::size_t trial_count = 6;  // index = 2 x variant + blend op

// The winner among the trials: the first valid one, then each later valid one that is strictly
// smaller (ties keep the lower index). -1 when none is valid.
[[nodiscard]] int choose_trial(std::span<const rect_trial, trial_count> trials);

struct writer_settings {
    std::uint32_t play_count = 0;
    // Mode 2 re-filters every row (None or Average, whichever costs less); else all rows None.
    bool refilter = false;
    // Whole chunks placed after IHDR (the colour chunks of the input).
    std::span<const std::uint8_t> colour_chunks;
    // A file of this size or more is not wanted (a smaller one of the same animation is at
    // hand): the writer stops as soon as what it wrote reaches it.
    std::uint64_t size_limit = UINT64_MAX;
};

// Writes the animation of `frames` into `out` (cleared first). False when a compression or a
// trial stream failed; `out` is then not a file. True with `out` empty where the file reached
// `size_limit` before its end.
[[nodiscard]] bool write_apng(const frame_set& frames, const writer_settings& settings,
                              const frame_compressor& compress, std::vector<std::uint8_t>& out);

}  // namespace apngframes
