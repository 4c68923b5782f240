// The main window's process-wide run state: where the current run stands, the totals since the
// last clear, and where the preview stands. All zero at start-up; "clear" resets the run fields.
#pragma once

#include <cstdint>
#include <string>

namespace lumra {

struct run_state {
    bool files_present = false;    // a row was added since the last clear
    bool run_completed = false;    // a run ended without a pause since the last clear
    bool pause_requested = false;  // "pause" was pressed during the current run
    std::uint8_t progress_percent = 0;
    std::uint32_t next_row = 0;    // first row not yet run; 1 after clear
    std::uint64_t planning_total_bytes = 0;
    std::uint64_t total_original_bytes = 0;
    std::uint64_t total_optimized_bytes = 0;
    std::int64_t total_saved_bytes = 0;
    double elapsed_seconds = 0;
    std::string switches;          // switch text of the next engine process
    std::string engine_path;       // the engine program
    std::string engine_folder;     // the front-end's own folder, with a trailing '/'

    // The preview (its pictures and sizes are the preview model's).
    std::int32_t selected_row = 0;
    bool preview_failed = false;
    bool preview_open = false;
};

}  // namespace lumra
