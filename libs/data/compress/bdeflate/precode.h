// The precode items of a dynamic block header: the code lengths of the literal/length and
// distance codes, run-length coded with the repeat symbols 16, 17 and 18.
#pragma once

#include <cstdint>

#include "bdeflate/compressor.h"

// Items for the `n` lengths sent, in order (a run may cross from the literal/length lengths
// into the distance lengths); counts each item's precode symbol in w.counts. Zero runs use 18
// while 11 or more remain, then 17 for 3-10; a non-zero length repeated 4 or more times is sent
// once, then 16 for each further 3-6; whatever remains goes as single lengths.
void bdeflate_make_precode_items(const std::uint8_t lengths[], unsigned n, bdeflate_precode_work& w);
