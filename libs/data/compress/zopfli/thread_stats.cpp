// One record per thread, zero-initialised when the thread starts.
#include "zopfli/thread_stats.h"

namespace {

thread_local zopfli_thread_stats_record record;

}  // namespace

zopfli_thread_stats_record& zopfli_thread_stats() { return record; }

void zopfli_thread_stats_reset() { record = zopfli_thread_stats_record{}; }
