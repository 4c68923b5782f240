// Entry of the PNG road: optimises one PNG file in place, or writes the preview files in the
// preview modes. Reads the whole file, inspects its chunks, hands a complete animation to the
// APNG optimiser, decodes a still image to 8-bit RGBA, analyses it, runs the pixel transforms
// (near-opaque flattening, resizing, the colour-profile conversion), encodes it in the chosen
// mode (a lossy file is kept only where it beats the exact one, exact_or_lossy.h) and writes the
// result; under "-strip", where no road wrote a smaller file, the input's
// own image chunks without the stripped ones (png_strip_fallback.h). Owns the file's bytes, its
// codec state and pixel buffers for the call. The result is left in `ctx->error`: 0 done (also
// when nothing smaller was found), 1 refused or failed, or the low byte of a codec error number. Never prints; an exception
// (memory) is left to the dispatcher, which fails this file only.
#pragma once

#include "core/records/image_context.h"

void optimize_png(const char* path, image_context* ctx);
