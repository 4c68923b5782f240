// The per-image JPEG options: once the probe has filled the context, settles which of the
// requests (sRGB conversion, rotation, lossy re-encoding, kept profile and Exif data) can be
// honoured for this file. Works on the context only; reads no file.
#pragma once

#include "core/records/image_context.h"

// Applies the option rules in their order; a file that must be transcoded losslessly (a
// four-component (CMYK) file that is not converted to sRGB among them) while a resize was asked
// for, and one under "-srgb" whose colours are not shown as sRGB (`colours_not_srgb`) and that
// the rules leave unconverted, are refused with `error` = 2 (outside preview mode).
void resolve_jpeg_options(image_context* ctx);
