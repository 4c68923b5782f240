// Allocation of a stream's state and its four buffers through the stream's zalloc/zfree, and
// the sizes those buffers take. Used by init2, copy and end; a failed allocation leaves a null
// pointer for the caller to report, nothing is printed or thrown.
#pragma once

#include <cstddef>

#include <zlib.h>

#include "zdeflate/zdeflate_state.h"

namespace zdeflate_detail {

// The allocator a stream gets when the caller leaves zalloc/zfree null: the heap.
voidpf default_alloc(voidpf opaque, uInt items, uInt size);
void default_free(voidpf opaque, voidpf address);

// Bytes of the pending buffer's output area for lit_bufsize symbols: a block is never larger
// than its fixed-code size, below 4 bytes a symbol.
[[nodiscard]] std::size_t pending_area_size(unsigned lit_bufsize);

// A new state for `strm` (value-initialised, no buffers); null when the allocation failed.
[[nodiscard]] zdeflate_state* allocate_state(z_stream* strm);

// Allocates the four buffers of a state whose sizes are set; false when any is missing (those
// that were allocated stay for `free_state` to release).
[[nodiscard]] bool allocate_buffers(zdeflate_state& s);

// Releases the buffers and the state itself through the stream's zfree.
void free_state(zdeflate_state* s);

}  // namespace zdeflate_detail
