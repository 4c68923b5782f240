// The per-image JPEG options: once the probe has filled the context, settles which of the
// requests (sRGB conversion, rotation, lossy re-encoding, kept profile and Exif data) can be
// honoured for this file. Works on the context only; reads no file.
#pragma once

#include <cstdint>

#include "core/records/image_context.h"

// Applies the option rules in their order; a file that must be transcoded losslessly (a
// four-component (CMYK) file that is not converted to sRGB among them) while a resize was asked
// for, and one under "-srgb" whose colours are not shown as sRGB (`colours_not_srgb`) and that
// the rules leave unconverted, are refused with `error` = 2 (outside preview mode).
void resolve_jpeg_options(image_context* ctx);

// The context the lossless road ("-l") takes for the same file under the same switches, made
// from one that `resolve_jpeg_options` settled for the lossy road: the same choices (the option
// rules decide them alike on both roads), at the lossless road's effort level: `asked_level`,
// or its own default where none was given (`jpeg_level_not_given`).
[[nodiscard]] image_context lossless_context(const image_context& resolved, std::uint8_t asked_level);
