// Failure injection for the zopfli tests, in a test program of its own. The program is linked
// with the C allocator's functions wrapped (-Wl,--wrap=malloc and the like), so that every
// allocation the statically linked encoder makes passes through a counter that can make the
// k-th one fail; and it defines pthread_create, so that thread starts can be counted and
// refused. Nothing is injected unless armed.
#pragma once

#include <cstdint>

namespace fault_injection {

struct allocation_report {
    std::uint64_t calls = 0;  // allocation calls while armed (malloc, calloc, realloc)
    std::int64_t live = 0;    // blocks allocated while armed and not yet freed
};

// Counts allocations from now on, failing the `fail_at`-th (never when 0).
void arm_allocations(std::uint64_t fail_at);
// Stops counting and reports.
allocation_report disarm_allocations();

// Refuses every thread start after the first `allowed` (no limit when negative) and counts
// the starts that went through.
void limit_thread_starts(int allowed);
int thread_starts();

}  // namespace fault_injection
