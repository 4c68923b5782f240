// libpng compresses through zlib's interface. These four definitions, linked into the
// executable, take the place of the shared zlib's compressor for the whole process, so that
// every stream libpng writes is compressed by zdeflate with its own level table. They are
// exactly the entry points libpng's writer calls; zlib's others stay unused.
#include <zlib.h>

#include "zdeflate/zdeflate.h"

int deflateInit2_(z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy,
                  const char* version, int stream_size) {
    return zdeflate_init2(strm, level, method, windowBits, memLevel, strategy, version, stream_size);
}

int deflateReset(z_streamp strm) { return zdeflate_reset(strm); }

int deflate(z_streamp strm, int flush) { return zdeflate_write(strm, flush); }

int deflateEnd(z_streamp strm) { return zdeflate_end(strm); }
