// The calling thread's statistics record: at the higher levels on one thread, each sub-block's
// iterated parse hands its best statistics to the next sub-block of the same compression, which
// starts from them instead of from the splitter's cheap estimate. The record is reset at the
// start of every compression, so a buffer always compresses to the same bytes whatever the
// thread compressed before. Worker threads never touch it.
#pragma once

#include "zopfli/symbol_stats.h"

struct zopfli_thread_stats_record {
    zopfli_symbol_stats stats{};
    bool filled = false;  // a sub-block of the current compression has written it
};

// The calling thread's record.
zopfli_thread_stats_record& zopfli_thread_stats();

// Empties the calling thread's record.
void zopfli_thread_stats_reset();
