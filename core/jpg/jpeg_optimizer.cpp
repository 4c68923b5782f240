#include "core/jpg/jpeg_optimizer.h"

#include <string>

#include "core/jpg/jpeg_options.h"
#include "core/jpg/jpeg_probe.h"
#include "core/jpg/jpeg_transcode.h"
#include "platform/platform.h"

namespace {

// The optimised file of a preview, in the exchange folder the desktop program reads.
constexpr const char* preview_result_name = "temp-result-jpg.jpg";

// The picture of the unchanged image is not made yet; a preview of the original never fails
// the file, so the road ends with success.
void preview_original_road(const char* /*path*/, image_context* ctx) { ctx->error = result_ok; }

// The lossy re-encoder is not part of the engine yet: a file bound for it stays as it is.
void lossy_road(const char* /*path*/, image_context* ctx) { ctx->error = result_ok; }

// The file onto itself, or in preview mode into the preview result file.
void lossless_road(const char* path, image_context* ctx) {
    std::string destination = path;
    if (ctx->preview) {
        destination = platform::exchange_path(preview_result_name);
        if (destination.empty()) {
            ctx->error = result_failed;
            return;
        }
    }
    (void)transcode_jpeg(path, destination.c_str(), ctx);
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
        preview_original_road(path, ctx);
    } else if (ctx->mode != mode_lossless) {
        lossy_road(path, ctx);
    } else {
        lossless_road(path, ctx);
    }
}
