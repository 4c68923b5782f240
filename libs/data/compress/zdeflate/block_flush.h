// The block flush: turns the buffered symbols into one DEFLATE block, stored, fixed or dynamic,
// whichever is smallest, and either writes it into the pending buffer or, in measure mode,
// only counts its exact bytes into the measure target. Also the empty blocks of the flush
// markers.
//
// Measuring makes the same choice from the same costs and moves the bit count exactly as
// writing would, so the measured sum equals, byte for byte, the size writing produces.
#pragma once

#include <cstdint>

#include <zlib.h>

#include "zdeflate/zdeflate_state.h"

namespace zdeflate_detail {

// Flushes the buffered symbols as one block. `block` holds the block's `stored_length` input
// bytes, or is null when they already left the window (no stored block then). A null
// `measure_target` writes; otherwise the block's bytes are added to *measure_target.
void zdeflate_flush_block(zdeflate_state& s, const std::uint8_t* block, std::uint32_t stored_length, bool last,
                          uLong* measure_target);

// An empty stored block (flush modes 2 and 3: the marker 00 00 FF FF after byte alignment).
void write_empty_stored_block(zdeflate_state& s);

// An empty fixed-code block and the whole bytes held (flush mode 1).
void zdeflate_align(zdeflate_state& s);

}  // namespace zdeflate_detail
