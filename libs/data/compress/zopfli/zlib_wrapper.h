// The zlib format (RFC 1950) around the zopfli encoder: the two header bytes of a 32 KB window
// at the strongest compression level, the DEFLATE blocks of the whole input, and the input's
// Adler-32 checksum. What PNG's IDAT data and the frame path's streams carry.
#pragma once

#include <cstdint>

#include "zopfli/bit_output.h"
#include "zopfli/options.h"
#include "zopfli/status.h"

// Appends the zlib stream of in[0, insize) to `out`, which must end on a byte boundary; the
// output ends on one afterwards. On failure the output holds what it held before the call.
zopfli_status zopfli_zlib_compress(const Zopflioptions& options, const unsigned char* in, std::uint64_t insize,
                                   zopfli_bit_output* out);
