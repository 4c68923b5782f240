/*
 * Drains the pending buffer into the caller's output: the bit writer's whole bytes go in first,
 * then as much as avail_out holds.
 */
#include "zdeflate/pending.h"

#include <algorithm>
#include <cstring>

#include "zdeflate/bit_writer.h"

namespace zdeflate_detail {

void copy_pending_out(zdeflate_state& s) {
    zdeflate_flush_bits(s);
    z_stream& strm = *s.strm;
    const std::size_t n = std::min<std::size_t>(s.pending, strm.avail_out);
    if (n == 0) return;
    std::memcpy(strm.next_out, s.pending_buf + s.pending_out, n);
    strm.next_out += n;
    strm.avail_out -= static_cast<uInt>(n);
    strm.total_out += n;
    s.pending_out += n;
    s.pending -= n;
    // Once drained, the next output starts at the buffer's front.
    if (s.pending == 0) s.pending_out = 0;
}

}  // namespace zdeflate_detail
