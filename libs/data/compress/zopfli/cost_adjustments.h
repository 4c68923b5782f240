// Tuned corrections to entropy costs before they drive a parse. Entropy costs of the splitter's
// cheap parse misjudge what the optimal parse will do: they overprice literals (the optimal
// parse replaces many short matches by them), underprice long matches, and know nothing of the
// symbols image rows are rich in (zero residuals, short distances). The numbers are tuned by
// measurement and keep their effect only together.
#pragma once

#include <cstdint>

#include "zopfli/symbol_stats.h"

// Which parse the costs are for: the single run leans a little less against long matches.
enum class zopfli_parse_form : std::uint8_t { single_run, iterated };

// Applies the corrections to `stats`' costs for a sub-block of `block_length` bytes and clamps
// every codable symbol's cost to 1..15 bits.
void zopfli_adjust_costs(zopfli_symbol_stats* stats, std::uint64_t block_length, zopfli_parse_form form);
