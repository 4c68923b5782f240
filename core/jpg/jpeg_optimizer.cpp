#include "core/jpg/jpeg_optimizer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/jpg/jpeg_file.h"
#include "core/jpg/jpeg_lossy.h"
#include "core/jpg/jpeg_options.h"
#include "core/jpg/jpeg_preview.h"
#include "core/jpg/jpeg_probe.h"
#include "core/jpg/jpeg_strip_fallback.h"
#include "core/jpg/jpeg_transcode.h"
#include "core/records/exact_or_lossy_rule.h"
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

// Writes the file a road kept: over the source when smaller, or in preview mode into the
// preview result file whatever its size, whose picture then becomes the view file. A failed
// write leaves the target as it was and fails the file.
void keep_result(const char* path, const reencoded_jpeg& result, image_context* ctx) {
    // Sizes are whole files; no file at all leaves the source's.
    ctx->output_size = result.file.empty() ? ctx->input_size : static_cast<std::uint32_t>(result.file.size());
    if (ctx->preview) {
        const std::string destination = platform::exchange_path(jpeg_preview_result_name);
        if (destination.empty() || result.file.empty() ||
            platform::replace_file(destination.c_str(), result.file.data(), result.file.size()) !=
                platform::write_status::ok) {
            ctx->error = result_failed;
            return;
        }
        // The picture shown is the result just written, decoded as any viewer would.
        (void)preview_jpeg(destination.c_str(), ctx);
        return;
    }
    const bool smaller = !result.file.empty() && ctx->output_size < ctx->input_size;
    if (smaller && platform::replace_file(path, result.file.data(), result.file.size()) != platform::write_status::ok) {
        ctx->error = result_failed;
        return;
    }
    // A size or colours asked for and not reached: the file stays as it was (never larger) and
    // fails, rather than pass for a resized or converted file.
    if (result.must_be_written && !smaller) ctx->error = result_failed;
}

// Puts what the lossless road makes of the file in place of the re-encode wherever the
// re-encode is not strictly smaller: no pixels are paid for a file that an exact one matches or
// beats. `lossless` is the lossless road's context; where its file is taken, it becomes the
// file's context. Outside preview mode the lossless road writes a transcode only when it is
// smaller than the source, and under "strip all" falls back on the source's own coding with
// the segments stripped: that file counts as well, and where it wins the re-encode is dropped
// for the fallback that follows the road.
void weigh_against_lossless(const char* path, reencoded_jpeg& lossy, image_context* ctx, image_context lossless) {
    // Outside preview mode a re-encode that does not beat the source is never written: the
    // lossless road alone decides, as under -l.
    if (!ctx->preview && lossy.file.size() >= ctx->input_size) lossy.file = {};
    std::vector<std::uint8_t> source;
    if (!read_whole_file(path, source)) return;
    const std::uint64_t lossy_size = lossy.file.empty() ? no_file : lossy.file.size();
    // A transcode that cannot come down to the re-encode's size stops as soon as it passes it.
    std::uint64_t size_to_beat = size_exact_must_beat(lossy_size);
    if (!ctx->preview) size_to_beat = std::min<std::uint64_t>(size_to_beat, ctx->input_size);
    // Which of its two files the lossless road writes under "strip all" turns on whether its
    // transcode beats the source: where the stripped source matches the re-encode, that takes
    // the transcode's whole size.
    bool stripped_source_may_win = false;
    if (!ctx->preview && ctx->strip_level == strip_all && lossy_size != no_file) {
        const std::optional<std::size_t> stripped = stripped_source_size(source);
        stripped_source_may_win = stripped && !lossy_result_kept(lossy_size, *stripped);
        if (stripped_source_may_win) size_to_beat = ctx->input_size;
    }
    std::vector<std::uint8_t> exact;
    (void)transcode_jpeg_bytes(source, size_to_beat, &lossless, exact);
    source = {};
    if (!exact.empty() && !lossy_result_kept(lossy_size, exact.size())) {
        *ctx = lossless;
        lossy = reencoded_jpeg {std::move(exact)};
    } else if (exact.empty() && stripped_source_may_win && lossless.error == result_ok) {
        // The transcode did not beat the source: the lossless road's file is the stripped one.
        lossy.file = {};
    }
}

// The re-encode, kept only where it beats the lossless road; where the pixels had to change (a
// resize, a conversion to sRGB), nothing lossless shows what was asked for.
void reencoded_road(const char* path, image_context* ctx, const image_context& lossless) {
    reencoded_jpeg result;
    if (reencode_jpeg(path, ctx, result) != result_ok) return;
    if (!result.pixels_changed) weigh_against_lossless(path, result, ctx, lossless);
    keep_result(path, result, ctx);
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
    const std::uint8_t asked_level = ctx->jpeg_level;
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
        reencoded_road(path, ctx, lossless_context(*ctx, asked_level));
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
