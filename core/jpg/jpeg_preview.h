// The preview picture of a JPEG: the decoded image (resized by the resize target when one is
// set) written as an RGBA PNG of stored deflate blocks to the exchange folder's view file,
// which the desktop program shows. Owns its decompressor, pixel buffers and PNG state for the
// call; writes only the view file, never the JPEG it reads. Prints nothing.
#pragma once

#include <cstdint>

#include "core/records/image_context.h"

// The view file's name in the exchange folder.
inline constexpr const char* jpeg_preview_view_name = "temp-view.png";

// Makes the view file from the JPEG at `path`. Returns (and leaves in `ctx->error`) 0, 1 for a
// file that cannot be read or decoded or an exchange folder that cannot be had (no view file
// then), or the low byte of the PNG encoder's error number (the view file is then written
// empty). A four-component (CMYK) image is shown through its own ICC profile when it has a
// usable one, else by the plain inversion of its inverted samples.
std::uint8_t preview_jpeg(const char* path, image_context* ctx);
