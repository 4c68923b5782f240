// Entry of the JPEG pipeline: optimises one JPEG file in place, or writes the preview files in
// the preview modes. The result is left in `ctx->error`.
#pragma once

#include "core/image_context.h"

void optimize_jpeg(const char* path, image_context* ctx);
