// The lossy road: decodes a JPEG to pixels (at 1/2, 1/4 or 1/8 scale when a resize target
// allows it), turns the pixels by the Exif orientation when asked (not where a picture kept
// after the image, a gain map, belongs to them as stored: the orientation then stays),
// measures a few image statistics, resizes and converts to sRGB when asked, encodes again at a
// quality and chroma subsampling chosen from those statistics with the metadata the strip level
// keeps, and replaces the file only by a smaller result, which at effort levels 2 and above is
// then transcoded losslessly once more. In preview mode the result goes to the preview result
// and view files instead, and the input is never written.
// Owns, for one call, the decoded pixels, the encoder parameters and the output; writes no
// temporary file of its own.
// Prints nothing; a library error or a failed allocation fails the file only.
#pragma once

#include <cstdint>

#include "core/records/image_context.h"

// The preview result file's name in the exchange folder.
inline constexpr const char* jpeg_preview_result_name = "temp-result-jpg.jpg";

// Re-encodes the file at `path` as the context says; returns (and leaves in `ctx->error`) 0
// (also when the result was not smaller and the file stayed as it was) or 1. Outside preview
// mode a resized result that is not smaller fails (1), the file unchanged: the size asked for
// was not reached; so does one under "-srgb" whose colours are not shown as sRGB
// (`colours_not_srgb`) and that could not be converted or was not smaller, and a resize of an
// image whose file keeps other frames of its scene behind it (a stereo pair's other view), which
// go over unchanged and would no longer match it.
std::uint8_t reencode_jpeg(const char* path, image_context* ctx);

// Chooses the decode scale 1, 2, 4 or 8 from `width`, `height` and `resize_target` into
// `dct_scale`: the largest power of two whose reduced image stays above the target. A target
// not below the longer side, below 24 or above 4096 means no resize: `dct_scale` 1 and
// `resize_target` 0.
void choose_dct_scale(image_context& ctx);

// Caps `quality` at 99, and raises it to the floor of 70 for a photo-like image, 80 for others.
void clamp_jpeg_quality(image_context& ctx);
