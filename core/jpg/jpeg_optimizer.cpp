#include "core/jpg/jpeg_optimizer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/jpg/jpeg_lossy.h"
#include "core/jpg/jpeg_options.h"
#include "core/jpg/jpeg_preview.h"
#include "core/jpg/jpeg_probe.h"
#include "core/jpg/jpeg_strip_fallback.h"
#include "core/jpg/jpeg_transcode.h"
#include "core/records/memory_budget.h"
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

// What one JPEG file may hold at its peak: the library's tables and buffers, and per sample the
// coefficients, their verified copy or the decoded pixels and their re-encode. Measured peaks
// of both roads (7.5 bytes per pixel of a colour file losslessly, 4.3 lossy) stay below it.
constexpr std::uint64_t jpeg_fixed_need = 64ull << 20;
constexpr std::uint64_t jpeg_need_per_sample = 3;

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

    // The file waits for its share of the run's memory before any road decodes it; one whose
    // samples alone exceed the budget fails here rather than the whole process.
    const std::uint64_t samples = std::uint64_t {ctx->width} * ctx->height * std::max<std::uint8_t>(ctx->channels, 1);
    const memory_budget::reservation memory =
        pixel_memory_budget().reserve(jpeg_fixed_need + samples * jpeg_need_per_sample, samples);
    if (!memory) {
        ctx->error = result_failed;
        return;
    }

    if (ctx->preview_original) {
        // The picture of the unchanged image never fails the file.
        (void)preview_jpeg(path, ctx);
        ctx->error = result_ok;
    } else if (ctx->mode != mode_lossless) {
        (void)reencode_jpeg(path, ctx);
    } else {
        lossless_road(path, ctx);
    }
    // "Strip all" is a promise about the file, not about the road's result: where the road did
    // not replace the file, the source's own coding goes over without its metadata, or the file
    // fails.
    if (ctx->strip_level == strip_all && !ctx->preview && !ctx->preview_original && ctx->error == result_ok &&
        ctx->output_size >= ctx->input_size) {
        (void)strip_source_segments(path, ctx);
    }
}
