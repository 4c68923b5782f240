// Records of the frame path of the automatic and lossy modes: the decoded animation as one
// stack of full-canvas RGBA snapshots, and the frames cut back out of the stack once the
// still-PNG steps have run, sharing one colour type, palette and transparent key. Plain data
// owned by one call of `optimize_apng_frames`; nothing here prints or throws of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace apngframes {

inline constexpr std::uint32_t rgba_bytes = 4;
inline constexpr std::size_t max_palette_entries = 256;

// Delay of one frame as the fcTL gives it: numerator / denominator seconds, a denominator of 0
// meaning 1/100 s units.
struct frame_delay {
    std::uint64_t num = 1;
    std::uint64_t den = 10;
};

// Every composed frame of an animation as the canvas a viewer shows after it, 8-bit RGBA, one
// canvas after another (frame i at i x width x height x 4 bytes).
struct snapshot_stack {
    std::uint32_t width = 0;
    std::uint32_t height = 0;  // of one canvas
    std::uint32_t play_count = 0;
    std::vector<std::uint8_t> pixels;
    std::vector<frame_delay> delays;  // one per snapshot
    [[nodiscard]] std::size_t count() const { return delays.size(); }
};

struct apng_frame {
    std::vector<std::uint8_t> pixels;  // width x height x bytes_per_pixel, rows packed
    frame_delay delay;
};

// The frames of the output, all of one size, colour type, palette and key.
struct frame_set {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t colour_type = 6;  // 0, 2, 3, 4 or 6
    std::uint32_t bytes_per_pixel = 4;
    std::uint8_t palette[max_palette_entries][3] = {};
    std::uint32_t palette_count = 0;
    // tRNS bytes: palette alphas, {0, grey key} or {0, R, 0, G, 0, B}.
    std::uint8_t trns[max_palette_entries] = {};
    std::uint32_t trns_count = 0;
    std::vector<apng_frame> frames;

    [[nodiscard]] std::size_t frame_bytes() const {
        return std::size_t{width} * height * bytes_per_pixel;
    }
};

}  // namespace apngframes
