// The two process-wide run flags. File workers only ever set them; `main` reads them after
// every worker was joined. They are atomic bytes so that two workers setting one at the same
// time is not a data race.
#pragma once

#include <atomic>
#include <cstdint>

// Some file failed its option rule or its pipeline: the verbose exit code becomes 2.
extern std::atomic<std::uint8_t> file_failure_seen;
// Some file could not be previewed: exit code 22.
extern std::atomic<std::uint8_t> exit22_requested;

inline void set_run_flag(std::atomic<std::uint8_t>& flag) { flag.store(1, std::memory_order_relaxed); }
