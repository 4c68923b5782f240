// zopfli: the engine's strongest and slowest DEFLATE encoder, which spends many optimal-parse
// iterations per block to find the smallest raw DEFLATE stream. This header gathers what its
// callers and its driver build on: the options by level, the result codes, the output
// convention, and the per-block stages (cheap parse, optimal parse, block sizes, block writer).
// No stage prints, throws or ends the process; every failure is a zopfli_status.
#pragma once

#include "zopfli/bit_output.h"
#include "zopfli/block_size.h"
#include "zopfli/block_writer.h"
#include "zopfli/lazy_parse.h"
#include "zopfli/lz77_store.h"
#include "zopfli/optimal_parse.h"
#include "zopfli/options.h"
#include "zopfli/status.h"
#include "zopfli/symbol_stats.h"
