#include "core/jpg/jpeg_optimizer.h"

#include <cstdio>
#include <string>

#include "core/jpg/jpeg_lossy.h"
#include "core/jpg/jpeg_options.h"
#include "core/jpg/jpeg_preview.h"
#include "core/jpg/jpeg_probe.h"
#include "core/jpg/jpeg_transcode.h"
#include "platform/platform.h"

namespace {

// The file onto itself, or in preview mode into the preview result file, whose picture then
// becomes the view file.
void lossless_road(const char* path, image_context* ctx) {
    if (!ctx->preview) {
        (void)transcode_jpeg(path, path, ctx);
        return;
    }
    std::string destination = platform::exchange_path(jpeg_preview_result_name);
    if (destination.empty()) {
        ctx->error = result_failed;
        return;
    }
    // A transcode that fails writes nothing: the picture must not come from an older result.
    (void)std::remove(destination.c_str());
    if (transcode_jpeg(path, destination.c_str(), ctx) != result_ok) return;
    (void)preview_jpeg(destination.c_str(), ctx);
}

}  // namespace

void optimize_jpeg(const char* path, image_context* ctx) {
    // A failed probe shows in `error`, which ends the file below, after the preview check.
    (void)probe_jpeg(path, ctx);
    if (ctx->preview_refused) {
        ctx->error = result_failed;
        return;
    }
    // The preview check only probes, and never fails.
    if (ctx->preview_check) {
        ctx->error = result_ok;
        return;
    }
    resolve_jpeg_options(ctx);
    if (ctx->error != result_ok) return;

    if (ctx->preview_original) {
        // The picture of the unchanged image never fails the file.
        (void)preview_jpeg(path, ctx);
        ctx->error = result_ok;
    } else if (ctx->mode != mode_lossless) {
        (void)reencode_jpeg(path, ctx);
        // A resized result that replaced the file counts as done.
        if (ctx->resize_target != 0 && ctx->output_size < ctx->input_size) ctx->error = result_ok;
    } else {
        lossless_road(path, ctx);
    }
}
