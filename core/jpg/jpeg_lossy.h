// The lossy road: decodes a JPEG to pixels (at 1/2, 1/4 or 1/8 scale when a resize target
// allows it), turns the pixels by the Exif orientation when asked (not where a picture kept
// after the image, a gain map, belongs to them as stored: the orientation then stays),
// measures a few image statistics, resizes and converts to sRGB when asked, and encodes again
// at a quality and chroma subsampling chosen from those statistics with the metadata the strip
// level keeps; a result that beats the source is at effort levels 2 and above transcoded
// losslessly once more. The new file is handed back, not written: whether it replaces the file
// (or becomes the preview result) is the caller's choice.
// Owns, for one call, the decoded pixels, the encoder parameters and the output; writes no
// file, temporary or other.
// Prints nothing; a library error or a failed allocation fails the file only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/records/image_context.h"

// The preview result file's name in the exchange folder.
inline constexpr const char* jpeg_preview_result_name = "temp-result-jpg.jpg";

// What the re-encode made of a file.
struct reencoded_jpeg {
    // The new file, with the data the source kept after its image. Empty where that data cannot
    // go along (outside preview mode the file must then stay as it is).
    std::vector<std::uint8_t> file;
    // The pixels were resized or converted to sRGB as asked: no lossless transcode shows them.
    bool pixels_changed = false;
    // A size asked for, or colours a viewer shows otherwise than sRGB under "-srgb": a file not
    // replaced by this one is a request not done, and fails.
    bool must_be_written = false;
};

// Re-encodes the file at `path` as the context says into `result`; returns (and leaves in
// `ctx->error`) 0, or 1 when the file cannot be re-encoded (it cannot be decoded, something to
// be kept cannot be carried, colours under "-srgb" that are not shown as sRGB
// (`colours_not_srgb`) could not be converted, or a resize of an image whose file keeps other
// frames of its scene behind it (a stereo pair's other view), which go over unchanged and would
// no longer match it).
std::uint8_t reencode_jpeg(const char* path, image_context* ctx, reencoded_jpeg& result);

// Chooses the decode scale 1, 2, 4 or 8 from `width`, `height` and `resize_target` into
// `dct_scale`: the largest power of two whose reduced image stays above the target. A target
// not below the longer side, below 24 or above 4096 means no resize: `dct_scale` 1 and
// `resize_target` 0.
void choose_dct_scale(image_context& ctx);

// Caps `quality` at 99, and raises it to the floor of 70 for a photo-like image, 80 for others.
void clamp_jpeg_quality(image_context& ctx);
