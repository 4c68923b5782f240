// The cheap parse: a hash-chain LZ77 parse with one step of lazy matching, run once per
// master block so that the block splitter can measure candidate splits. It looks back up to
// 32 KB before its range (one DEFLATE stream spans all blocks) and appends compact symbols.
// Its hash tables live on the calling thread's stack; the store is its only allocation.
#pragma once

#include <cstdint>

#include "zopfli/lz77_store.h"
#include "zopfli/options.h"
#include "zopfli/status.h"

// Appends the parse of data[start, end) to a compact-kind store. Matches never reach past
// `end`, and nothing at or after `end` is read.
zopfli_status zopfli_lz77_lazy(const Zopflioptions& options, const unsigned char* data,
                               std::uint64_t start, std::uint64_t end, zopfli_lz77_store* store);
