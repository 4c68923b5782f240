// zopfli: the engine's strongest and slowest DEFLATE encoder, which spends many optimal-parse
// iterations per block to find the smallest raw DEFLATE stream. Callers need the options by
// level, the whole-buffer entry (raw DEFLATE or the zlib format) and the result codes; the
// per-block stages are here too for the encoder's tests and tools. No stage prints, throws or
// ends the process; every failure is a zopfli_status.
#pragma once

#include "zopfli/bit_output.h"
#include "zopfli/block_size.h"
#include "zopfli/block_split.h"
#include "zopfli/block_writer.h"
#include "zopfli/deflate.h"
#include "zopfli/iterated_parse.h"
#include "zopfli/lazy_parse.h"
#include "zopfli/lz77_store.h"
#include "zopfli/optimal_parse.h"
#include "zopfli/options.h"
#include "zopfli/status.h"
#include "zopfli/symbol_stats.h"
#include "zopfli/zlib_wrapper.h"
