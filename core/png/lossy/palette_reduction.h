// Palette reduction, the whole of lossy PNG mode 3: colours close to a dominant background are
// evened out, the colour quantiser picks at most `max_palette_colours` of the image's own
// colours and maps every pixel to one (with error diffusion unless the image is mostly flat),
// and the index image is encoded as an 8-bit palette PNG in exactly that palette and order.
// Used for still images and for the stacked frames of an animation.
//
// Owns a codec state, the index image (one byte a pixel) and the quantiser's tables for one
// call. Never prints or throws: every failure is the context's `error`.
#pragma once

#include <span>
#include <vector>

#include "core/records/image_context.h"

// Encodes the `ctx.width` x `ctx.height` RGBA pixels into `out` (cleared first). The pixels
// change only where they are snapped to the background colour. `store_only` writes stored
// DEFLATE blocks (for callers that read the file back and compress it themselves). The result
// is `ctx.error`: 0, the low byte of the encoder's error number, or result_failed when the
// buffer is shorter than the image or memory ran out; `out` is usable only after 0.
void palettize_and_encode(std::vector<unsigned char>& out, std::span<unsigned char> pixels, bool store_only,
                          image_context& ctx);

// Pixels whose colour lies within this total of per-channel differences of the background
// colour are snapped to it, when more than half the image is background.
inline constexpr unsigned background_snap_distance = 9;
inline constexpr unsigned background_snap_min_percent = 51;

// The background snap alone, on `ctx.pixel_count` pixels: gives R, G, B := `ctx.background_rgb`
// to every pixel near it when `ctx.background_percent` is above 50. Alpha stays.
void snap_to_background(std::span<unsigned char> pixels, const image_context& ctx);
