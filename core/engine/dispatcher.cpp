#include "core/engine/dispatcher.h"

#include <exception>
#include <limits>
#include <new>
#include <string_view>

#include "core/jpg/jpeg_lossy.h"
#include "core/jpg/jpeg_optimizer.h"
#include "core/jpg/jpeg_preview.h"
#include "core/png/png_pipeline.h"
#include "core/png/png_result.h"
#include "core/records/memory_budget.h"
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

// The pipeline of one kind, with the file's whole bytes counted in the run's memory budget
// before the pipeline reads them; a file larger than the budget is never read.
bool run_pipeline(void (*pipeline)(const char*, image_context*), const char* path, image_context* ctx) {
    const memory_budget::reservation file_bytes = pixel_memory_budget().reserve_input(ctx->input_size);
    if (!file_bytes) {
        ctx->error = result_failed;
        return false;
    }
    pipeline(path, ctx);
    return true;
}

// Runs the pipeline of one file whose name, size, access and signature passed.
std::uint8_t dispatch(const char* path, const default_flags& flags, const pipeline_table& pipelines,
                      image_kind kind, const platform::open_input& input) {
    const std::uint32_t size = static_cast<std::uint32_t>(input.identity().size);
    image_context ctx;
    image_context_init(ctx, flags, size);

    // A preview writes its files over the preview files of the exchange folder: previewing one
    // of them would change the very input that no preview may change.
    if (any_preview(flags) && is_preview_file(path)) {
        set_run_flag(exit22_requested);
        set_run_flag(file_failure_seen);
        return result_failed;
    }

    // The time the file had when it was opened, for "-notime".
    const platform::file_time saved_mtime = input.identity().mtime;
    bool pipeline_ran = false;
    std::uint8_t result = result_ok;

    if (kind == kind_png && flags.png_enabled) {
        check_option_conflicts(&ctx, kind_png);
        if (ctx.error == result_ok) {
            pipeline_ran = run_pipeline(pipelines.png, path, &ctx);
            result = ctx.error;
        }
    } else if (kind == kind_jpeg && flags.jpeg_enabled) {
        check_option_conflicts(&ctx, kind_jpeg);
        if (ctx.error != result_ok) {
            if (ctx.preview_refused) set_run_flag(exit22_requested);
            set_run_flag(file_failure_seen);
            return result_ok;
        }
        pipeline_ran = run_pipeline(pipelines.jpeg, path, &ctx);
        result = ctx.error;
    }
    // WebP files, and kinds switched off, are only measured.

    if (ctx.preview_refused) set_run_flag(exit22_requested);
    if (ctx.error != result_ok) {
        set_run_flag(file_failure_seen);
        return result;  // 0 for a PNG refused by the option rule
    }

    // Through the descriptor: the file that got smaller is the one this worker wrote (or the one
    // the pipeline wrote in place), whatever the name holds by now.
    if (pipeline_ran && flags.keep_mtime) {
        const std::int64_t new_size = input.current_size();
        if (new_size >= 0 && static_cast<std::uint64_t>(new_size) < size) (void)input.restore_mtime(saved_mtime);
    }
    return result_ok;
}

// Opens the file once, for every look at it from here on, and applies the size, access and
// signature tests to what was opened.
std::uint8_t open_and_dispatch(const char* path, const platform::input_origin& origin, const default_flags& flags,
                               const pipeline_table& pipelines) {
    // Every later read of the file on this thread, and its replacement, goes through these
    // descriptors: a name swapped meanwhile for a link, a pipe, a folder or another file is never
    // read, waited on or written through.
    const platform::open_input input(path, origin);
    // A path that leads elsewhere than it did when it was named was changed by someone else
    // during the run, as a file saved while it is optimised: the file fails. So does one that
    // another worker has in hand: two entries of the list lead to it only since someone moved
    // it under the other's name, and one file is never worked on twice at once.
    const platform::input_status opened = input.status();
    if (opened == platform::input_status::changed || opened == platform::input_status::in_use) {
        set_run_flag(file_failure_seen);
    }
    if (input.status() != platform::input_status::ok) return result_failed;
    const std::int64_t size = input.identity().size;
    if (size <= static_cast<std::int64_t>(min_input_size) || !input.writable()) return result_failed;
    // Sizes are carried as 32-bit numbers: a larger file cannot be handled.
    if (size > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) return result_failed;

    image_kind kind = sniff_image_kind(path);
    if (kind == kind_none) return result_failed;
    return dispatch(path, flags, pipelines, kind, input);
}

// Whatever goes wrong inside one file's work (out of memory included) fails that file only; the
// run goes on with the next one.
template <typename Work>
std::uint8_t failing_this_file_only(const Work& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        set_run_flag(file_failure_seen);
        return result_failed;
    } catch (const std::exception&) {
        set_run_flag(file_failure_seen);
        return result_failed;
    }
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
    return failing_this_file_only(
        [&] { return open_and_dispatch(path, platform::examine_named_path(path).origin, flags, pipelines); });
}

std::uint8_t optimize_input(const char* path, const platform::input_origin& origin, const default_flags& flags,
                            const pipeline_table& pipelines) {
    if (!extension_admitted(path)) return result_ok;
    return failing_this_file_only([&] { return open_and_dispatch(path, origin, flags, pipelines); });
}
