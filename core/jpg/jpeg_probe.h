// The first look at a JPEG file, before any decision: its Exif orientation, whether it carries a
// colour profile, its size and components, whether a colour image holds only grey pixels, and
// whether its own quality already lies below the target (then re-encoding cannot win and the
// file is transcoded losslessly). Reads the file into memory and owns one decompressor for the
// call; writes nothing, prints nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/records/image_context.h"

// Fills `exif_orientation`, `rotate`, `has_icc`, `width`, `height`, `pixel_count`, `channels`,
// `grey`, `mode` and, under "-srgb", `colours_not_srgb` of the context. `has_icc` says that a
// profile describes the pixels (for a one-component file only a grey profile does); `grey`
// stays set for a three-component picture of grey pixels only when its profile, if any, shows
// every grey as sRGB does; `colours_not_srgb` is set for a CMYK file and for one whose profile
// shows its samples otherwise than sRGB does. A resize target not below the longer side is
// cleared: it changes nothing. A file that cannot be read, a decoding error of the library and
// a declared image beyond the engine's size limit set `error` to 1. Returns `error`.
[[nodiscard]] std::uint8_t probe_jpeg(const char* path, image_context* ctx);

// The same on a file already in memory (`data` stays the caller's).
[[nodiscard]] std::uint8_t probe_jpeg_memory(const std::uint8_t* data, std::size_t size, image_context* ctx);
