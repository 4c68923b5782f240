// Copying the pending buffer out to the caller's next_out.
#pragma once

#include "zdeflate/zdeflate_state.h"

namespace zdeflate_detail {

// Stores the whole bytes the bit writer holds, then copies as many pending bytes as avail_out
// takes (total_out grows by them). Writing and measuring thus stand at the same count after
// every block.
void copy_pending_out(zdeflate_state& s);

}  // namespace zdeflate_detail
