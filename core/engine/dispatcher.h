// The per-file dispatcher: filters one input by name, size, write access and signature, builds
// its image context, applies the per-kind option rule, runs the PNG or JPEG pipeline and keeps
// the file's time on request. Runs on every file worker at once; shares only the run flags and
// the memory budget, where the file's size is reserved before any road reads it.
// The file is opened once (platform::open_input): its sniff, every road's reads and its
// replacement on this thread go through that descriptor, and a replacement is made only while
// the name still holds the very file that was opened.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/records/default_flags.h"
#include "core/engine/file_functions.h"
#include "core/records/image_context.h"

// Files of this size or less are refused.
inline constexpr std::uint32_t min_input_size = 37;

// The pipelines a file can be handed to; tests put their own in place of the real ones.
struct pipeline_table {
    void (*png)(const char* path, image_context* ctx);
    void (*jpeg)(const char* path, image_context* ctx);
};

// The engine's own PNG and JPEG pipelines.
[[nodiscard]] const pipeline_table& engine_pipelines();

// The file's result: 0 skipped, succeeded or refused by the option rule; 1 refused (size, write
// access, signature; also a path that is not a regular file, a link where links are not
// followed, or another user's link to a file not that user's) or failed; else the pipeline's
// error byte. Never throws: a failure of any kind fails this file only. `path` is taken as
// named by the user, examined now: a link is followed to its target.
[[nodiscard]] std::uint8_t optimize_file(const char* path, const default_flags& flags);
[[nodiscard]] std::uint8_t optimize_file(const char* path, const default_flags& flags,
                                         const pipeline_table& pipelines);

// The same for an entry of the input list, reached as `origin` says it was when the list was
// made: a path that no longer leads there (a named file now a link, its folder another one)
// fails as changed (result 1, and the run counts it as failed), as does a file that another
// worker has in hand at the time.
[[nodiscard]] std::uint8_t optimize_input(const char* path, const platform::input_origin& origin,
                                          const default_flags& flags,
                                          const pipeline_table& pipelines = engine_pipelines());

// The per-kind option rule: sets `ctx->error` to 1 when the options cannot be honoured.
void check_option_conflicts(image_context* ctx, image_kind kind);

// True when `path` (links followed) is one of the preview files of the exchange folder; such an
// input is refused in the preview modes.
[[nodiscard]] bool is_preview_file(const char* path);

// True when the text after the last '.' of the path names a kind the engine handles.
[[nodiscard]] bool extension_admitted(const char* path);
