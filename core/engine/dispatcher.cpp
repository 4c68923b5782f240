#include "core/engine/dispatcher.h"

#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <string_view>

#include "core/jpg/jpeg_lossy.h"
#include "core/jpg/jpeg_optimizer.h"
#include "core/jpg/jpeg_preview.h"
#include "core/png/png_pipeline.h"
#include "core/png/png_result.h"
#include "core/records/run_flags.h"

bool extension_admitted(const char* path) {
    std::string_view whole(path);
    std::size_t dot = whole.rfind('.');
    std::string_view extension = dot == std::string_view::npos ? whole : whole.substr(dot + 1);
    // Case matters: "Png" or "Jpeg" is not admitted.
    constexpr std::string_view admitted[] = {"PNG", "png", "jpg", "JPG", "JPEG", "jpeg", "webp", "WEBP"};
    for (std::string_view name : admitted) {
        if (extension == name) return true;
    }
    return false;
}

void check_option_conflicts(image_context* ctx, image_kind kind) {
    if (kind != kind_png && kind != kind_jpeg && kind != kind_webp) return;
    // Resizing needs the alpha channel it would be asked to drop.
    if ((kind == kind_png || kind == kind_webp) && ctx->no_alpha && ctx->resize_target != 0) {
        ctx->error = result_failed;
    }
    // A lossless run cannot change colours or size.
    if (ctx->mode == mode_lossless && (ctx->to_srgb || ctx->resize_target != 0)) {
        ctx->error = result_failed;
    }
}

// The files the preview modes write in the exchange folder.
constexpr const char* preview_file_names[] = {preview_result_name, preview_picture_name, jpeg_preview_result_name,
                                              jpeg_preview_view_name};

bool is_preview_file(const char* path) {
    for (const char* name : preview_file_names) {
        if (platform::same_file_as_exchange_entry(path, name)) return true;
    }
    return false;
}

namespace {

bool any_preview(const default_flags& flags) { return flags.preview || flags.preview_original || flags.preview_check; }

// Runs the pipeline of one file whose name, size, access and signature passed.
std::uint8_t dispatch(const char* path, const default_flags& flags, const pipeline_table& pipelines,
                      image_kind kind, std::uint32_t size) {
    image_context ctx;
    image_context_init(ctx, flags, size);

    // A preview writes its files over the preview files of the exchange folder: previewing one
    // of them would change the very input that no preview may change.
    if (any_preview(flags) && is_preview_file(path)) {
        set_run_flag(exit22_requested);
        set_run_flag(file_failure_seen);
        return result_failed;
    }
    // What the file is now, before any road reads it: each writer that replaces it checks that
    // it still is, so that a file the user saved meanwhile is left alone (and fails).
    const std::optional<platform::file_identity> identity = platform::identity_of(path);
    if (!identity) return result_failed;
    const platform::replacement_guard guard(path, *identity);

    std::optional<platform::file_time> saved_mtime;
    bool pipeline_ran = false;
    std::uint8_t result = result_ok;

    if (kind == kind_png && flags.png_enabled) {
        check_option_conflicts(&ctx, kind_png);
        if (ctx.error == result_ok) {
            if (flags.keep_mtime) saved_mtime = file_mtime(path);
            pipelines.png(path, &ctx);
            pipeline_ran = true;
            result = ctx.error;
        }
    } else if (kind == kind_jpeg && flags.jpeg_enabled) {
        check_option_conflicts(&ctx, kind_jpeg);
        if (ctx.error != result_ok) {
            if (ctx.preview_refused) set_run_flag(exit22_requested);
            set_run_flag(file_failure_seen);
            return result_ok;
        }
        if (flags.keep_mtime) saved_mtime = file_mtime(path);
        pipelines.jpeg(path, &ctx);
        pipeline_ran = true;
        result = ctx.error;
    }
    // WebP files, and kinds switched off, are only measured.

    if (ctx.preview_refused) set_run_flag(exit22_requested);
    if (ctx.error != result_ok) {
        set_run_flag(file_failure_seen);
        return result;  // 0 for a PNG refused by the option rule
    }

    if (pipeline_ran && flags.keep_mtime && saved_mtime && file_exists(path)) {
        std::int64_t new_size = file_size(path);
        if (new_size >= 0 && static_cast<std::uint64_t>(new_size) < size) {
            (void)restore_mtime(path, *saved_mtime);
        }
    }
    return result_ok;
}

}  // namespace

const pipeline_table& engine_pipelines() {
    static constexpr pipeline_table table {optimize_png, optimize_jpeg};
    return table;
}

std::uint8_t optimize_file(const char* path, const default_flags& flags) {
    return optimize_file(path, flags, engine_pipelines());
}

std::uint8_t optimize_file(const char* path, const default_flags& flags, const pipeline_table& pipelines) {
    if (!extension_admitted(path)) return result_ok;

    // An unreadable status (-1) is not a small file; it fails the access test instead.
    std::int64_t size = file_size(path);
    if ((size >= 0 && size <= static_cast<std::int64_t>(min_input_size)) || !file_writable(path)) {
        return result_failed;
    }
    // Sizes are carried as 32-bit numbers: a larger file cannot be handled.
    if (size > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) return result_failed;

    image_kind kind = sniff_image_kind(path);
    if (kind == kind_none) return result_failed;

    // Whatever goes wrong inside one file's pipeline (out of memory included) fails that file
    // only; the run goes on with the next one.
    try {
        return dispatch(path, flags, pipelines, kind, static_cast<std::uint32_t>(size));
    } catch (const std::bad_alloc&) {
        set_run_flag(file_failure_seen);
        return result_failed;
    } catch (const std::exception&) {
        set_run_flag(file_failure_seen);
        return result_failed;
    }
}
