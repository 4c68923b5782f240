// Entry of the JPEG pipeline: probes one JPEG file, settles its options, and takes one of three
// roads: the picture of the unchanged image (a preview), the lossless transcode on the DCT
// coefficients, or the lossy re-encode. Leaves the file's result in `ctx->error`: 0 success
// (also when the file was left unchanged), 1 failure, 2 refused. No threads of its own; prints
// nothing; the file is only ever replaced atomically and only by a smaller one.
#pragma once

#include "core/records/image_context.h"

void optimize_jpeg(const char* path, image_context* ctx);
