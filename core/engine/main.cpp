// `core`: optimises the image files named on its command line, and every file under the
// folders named there, on several threads, and reports through its exit code alone.
#include <atomic>
#include <cstdint>

#include "core/engine/command_line.h"
#include "core/records/default_flags.h"
#include "core/engine/file_worker.h"
#include "core/engine/input_collection.h"
#include "core/records/memory_budget.h"
#include "core/records/run_flags.h"
#include "platform/platform.h"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_input_failed = 1;
constexpr int exit_options_failed = 2;
constexpr int exit_not_previewable = 22;
constexpr const char* console_title = "(0%) - dravo";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return exit_ok;

    default_flags flags;
    default_flags_init(flags, platform::hardware_threads());

    command_line line = parse_command_line(argc, argv, flags);
    if (line.outcome == parse_outcome::help) return exit_ok;
    if (line.outcome == parse_outcome::unknown_switch) return exit_options_failed;

    // The worker count is fixed here, before the inputs are known.
    if (validate_flags(flags) != 0 || line.value_out_of_range) return exit_options_failed;

    if (flags.process_level == 0) platform::set_background_priority();
    // Before any other thread starts: they all inherit the blocked stopping signals, and every
    // worker's freed pixels go back to the system for the budget to hand out again.
    platform::stop_cleanly_on_signals();
    platform::give_back_large_buffers();
    // Sized now, from what the machine has before the workers take anything.
    (void)pixel_memory_budget();

    std::atomic<std::uint32_t> run_result {0};
    input_list inputs = collect_inputs(line.input_paths);
    if (inputs.bad_path_seen) run_result.exchange(1);
    flags.image_threads = image_threads_for_run(flags.image_threads, line.file_argument_count,
                                                inputs.folder_entry_count);

    if (flags.verbose && run_result.load() == 0) platform::set_console_title(console_title);
    // A folder left unlisted is a path that could not be handled, as a missing one is; so is a
    // folder refused as another user's link leads to it.
    if (inputs.entry_skipped || inputs.folder_refused) run_result.fetch_or(1);

    run_file_workers(inputs, flags, &run_result);

    bool any_input = line.file_argument_count != 0 || inputs.folder_entry_count != 0;
    if (flags.verbose && any_input) {
        if (file_failure_seen.load() != 0) return exit_options_failed;
        if (run_result.load() != 0) return exit_input_failed;
    }
    if (flags.verbose && !any_input) return exit_input_failed;
    if (exit22_requested.load() != 0) return exit_not_previewable;
    return static_cast<int>(run_result.load());
}
