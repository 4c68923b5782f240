// Fails a decompressor whose Huffman decoder ends a scan with whole bytes of the scan's data
// unread. Such bytes are damage: after a flipped bit the decoder loses step, takes the scan's
// blocks from too few bits and finishes early, so that the scan's last bytes are left over.
// The library warns about bytes left over only where its marker search skips them; those
// that its bit reader had already fetched ahead (up to eight, more often than not the whole
// remainder) are dropped when the next scan starts, or the file ends, without a word. A sound
// scan leaves at most the fill bits of its last byte.
// Owns nothing: the library's marker reader is kept in the object's error trap, behind ours.
// Never prints; the damage goes to the trap as the library's own extraneous-data warning.
#pragma once

#include "core/jpg/jpeg_error.h"

// Call once right after jpeg_create_decompress, with the error trap armed: every later marker
// read that follows a scan first looks at what the scan left in the bit reader.
void watch_scan_ends(j_decompress_ptr decompressor, jpeg_error_trap& trap);
