// Animations for the lossless APNG optimiser's tests and benchmark: crafted ones that cover every
// colour type, dispose op 0/1/2, blend op 0/1, frames smaller than the canvas, identical
// consecutive frames, translucent palettes and grey and RGB keys; and real ones assembled from
// the sprite sheets that Debian's gnome-icon-theme package ships (spinners and throbbers, one
// frame per cell), stored the way plain zlib writers store them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/apng/apng_test_support.h"

namespace apng_lossless {

struct named_animation {
    std::string name;
    apng_test::bytes file;
};

// A frame over the rectangle at (x, y) of w x h pixels, with its ops, samples and delay.
[[nodiscard]] apng_test::frame_recipe frame(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                                            std::uint8_t dispose, std::uint8_t blend, std::vector<std::uint16_t> s,
                                            std::uint16_t delay_num = 1, std::uint16_t delay_den = 10);

// Every crafted animation, each a few kilobytes.
[[nodiscard]] std::vector<named_animation> crafted_animations();

// Folder of gnome-icon-theme's animation sprite sheets.
inline constexpr const char* sprite_sheet_folder = "/usr/share/icons/gnome";

// The sprite sheets found there (process-working at 16, 22, 32 and 48 pixels; gnome-spinner is
// a link to it) assembled into animations of one frame per square cell, in RGBA and with the sheet's palette; empty when
// the package or Pillow is missing. `repeat` plays the cells that many times over (more frames).
[[nodiscard]] std::vector<named_animation> sprite_sheet_animations(std::uint32_t repeat = 1);

// The sheets sprite_sheet_animations() takes that are not installed, so that a benchmark can say
// its set is short.
[[nodiscard]] std::vector<std::string> missing_sprite_sheets();

// A canvas of `width` x `height` RGBA pixels made into an animation of `frames` frames in which
// a sprite of the sheet moves across a patterned background; for benchmarks of larger canvases.
[[nodiscard]] apng_test::bytes moving_sprite_animation(std::uint32_t width, std::uint32_t height,
                                                       std::uint32_t frames);

// A photograph-like RGB animation of noisy gradients, 192 x 144 in 24 frames: a still
// background under a moving square, or (`pan`) a slow pan in which every pixel changes.
[[nodiscard]] apng_test::bytes photo_animation(bool pan);

// Grey pixels in RGB frames, 48 x 32 in 3 frames: under an RGB profile "-srgb" must convert them
// before grey is decided.
[[nodiscard]] apng_test::bytes grey_in_rgb_animation();

// Every frame of each file as the APNG format composes it, in RGBA (4 x width x height bytes
// per frame). Pillow decodes each frame's own pixels (its data made into a still PNG with the
// file's PLTE and tRNS, so keys and palette alphas count); the composition (dispose ops, blend
// op over with the format's integer arithmetic) is done apart from Pillow's, which ignores keys
// and palette alphas when blending over and disposes to value 0 of the image's mode. One Python
// run for all files; an entry is empty when the file could not be composed.
[[nodiscard]] std::vector<std::optional<apng_test::pillow_frames>> compose_frames(
    const std::vector<apng_test::bytes>& files);

// `file` with whole chunks inserted right after IHDR.
[[nodiscard]] apng_test::bytes with_chunks_after_header(const apng_test::bytes& file,
                                                        const std::vector<apng_test::bytes>& chunks);

// `file` with whole chunks inserted in front of its first chunk of `type`, which it must hold
// (std::bad_optional_access otherwise).
[[nodiscard]] apng_test::bytes with_chunks_before(const apng_test::bytes& file, const char* type,
                                                  const std::vector<apng_test::bytes>& chunks);

}  // namespace apng_lossless
