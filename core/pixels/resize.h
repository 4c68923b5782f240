// Resizing of decoded images, shared by the PNG, APNG and JPEG paths: the rule that turns the
// "-resize=" target into a new size, and the separable two-pass resampler (triangle filter,
// 16.16 fixed point, alpha-premultiplied for RGBA) with the unsharp mask that follows it.
// Works in place on 8-bit RGB or straight-alpha RGBA buffers, rows packed one after another;
// the new image is never larger than the buffer, which is never reallocated. Owns its weight
// tables, its work and output buffers and its row threads for the length of one call, all
// released before it returns. Independent of every codec; never throws, never prints.
#pragma once

#include <optional>
#include <span>

#include "core/records/image_context.h"
#include "core/pixels/pixel_status.h"
#include "platform/platform.h"

// Every resize is followed by a mild unsharp mask: the triangle filter softens edges, and this
// strength brings their contrast back without visible halos.
inline constexpr float resize_sharpen_amount = 0.4f;

// The range of "-resize=" targets the rule accepts; others mean "do not resize".
inline constexpr unsigned min_resize_target = 24;
inline constexpr unsigned max_resize_target = 4096;

struct target_size {
    unsigned width;
    unsigned height;
};

// The size the target rule gives a still image (or one frame) of width x height: the longer side
// becomes `target`, the other keeps the ratio (a side may round to 0). Nothing when the image
// keeps its size: target out of range, or the image not larger than the target.
[[nodiscard]] std::optional<target_size> still_size_for_target(unsigned width, unsigned height, unsigned target);

// Applies the target rule to the image described by `ctx` (width, height, channels 3 or 4,
// frame_count, resize_target). A still image gets its longer side set to the target; a stack
// of frame_count ≥ 2 frames (top to bottom) gets each frame the target high; the aspect ratio
// is kept. When the rule declines (target out of range, image not larger than the target),
// resize_target becomes 0 and nothing else changes. On a resize the pixels are replaced in
// place, and width, height and pixel_count describe the new image; in an RGBA image faint
// colour fringes are then cleared. On failure (channels not 3 or 4, a buffer shorter than the
// image, or memory) the pixels and the size are unchanged, `ctx.error` becomes result_failed
// and the status says why. `hardware_threads` is the count of processors the run may use.
[[nodiscard]] pixel_status resize_to_target(std::span<unsigned char> pixels, image_context& ctx,
                                            unsigned hardware_threads = platform::hardware_threads());

// Resamples width × height pixels at the start of `pixels` to new_width × new_height, stores
// the new size through the references, then sharpens by `sharpen_amount`. Three channels
// means RGB, else RGBA. Any zero size or a null buffer changes nothing. invalid_argument when
// the buffer is too short for the old or the new image, out_of_memory when a table or a work
// buffer cannot be had; in both cases the pixels and the size are unchanged. Peak work memory:
// 4 × new width × old height × channels bytes plus the new image.
[[nodiscard]] pixel_status image_resize(std::span<unsigned char> pixels, unsigned& width, unsigned& height,
                                        unsigned new_width, unsigned new_height, bool three_channels,
                                        float sharpen_amount,
                                        unsigned hardware_threads = platform::hardware_threads());
