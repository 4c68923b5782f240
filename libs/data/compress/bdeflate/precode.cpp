// Run-length coding of a dynamic block's code lengths.
#include "bdeflate/precode.h"

#include <algorithm>
#include <iterator>

namespace f = bdeflate_format;

namespace {

// Counts the symbol and packs its extra-bits value above it in one item.
void add_precode_item(bdeflate_precode_work& w, unsigned symbol, unsigned extra) {
    ++w.counts[symbol];
    w.items[w.num_items++] = symbol | (extra << bdeflate_precode_item_extra_shift);
}

}  // namespace

void bdeflate_make_precode_items(const std::uint8_t lengths[], unsigned n, bdeflate_precode_work& w) {
    constexpr unsigned long_zero_min = 11, long_zero_max = 138;
    constexpr unsigned short_zero_min = 3;
    constexpr unsigned repeat_min = 3, repeat_max = 6;
    std::fill(std::begin(w.counts), std::end(w.counts), 0u);
    w.num_items = 0;
    unsigned run_start = 0;
    while (run_start < n) {
        const unsigned len = lengths[run_start];
        // Extends the run to the last equal length, so each pass of the outer loop handles one
        // whole run.
        unsigned run_end = run_start + 1;
        while (run_end < n && lengths[run_end] == len) ++run_end;
        unsigned remaining = run_end - run_start;
        if (len == 0) {
            // Example: 140 zeros give one 18 with extra 127 (138 zeros); the 2 left are too few
            // for 17 and are sent singly below.
            while (remaining >= long_zero_min) {
                const unsigned extra = std::min(remaining - long_zero_min, long_zero_max - long_zero_min);
                add_precode_item(w, f::precode_long_zero_run, extra);
                remaining -= extra + long_zero_min;
            }
            if (remaining >= short_zero_min) {
                add_precode_item(w, f::precode_short_zero_run, remaining - short_zero_min);
                remaining = 0;
            }
        } else if (remaining >= repeat_min + 1) {
            // The first length goes out as itself because 16 repeats the length before it.
            // Example: five 7s give 7, then 16 with extra 1 (four repeats).
            add_precode_item(w, len, 0);
            --remaining;
            while (remaining >= repeat_min) {
                const unsigned extra = std::min(remaining - repeat_min, repeat_max - repeat_min);
                add_precode_item(w, f::precode_repeat_previous, extra);
                remaining -= extra + repeat_min;
            }
        }
        // Sends whatever is left after the run-length symbols, which is fewer than 3 lengths or a
        // short non-zero run.
        for (; remaining > 0; --remaining) add_precode_item(w, len, 0);
        run_start = run_end;
    }
}

