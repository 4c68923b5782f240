#include "core/jpg/jpeg_scan_end.h"

// The library's internal records: the marker reader's hooks and the Huffman decoders' bit
// reader. Only this file reads them.
extern "C" {
#include <jpegint.h>
#include <jdhuff.h>
}

namespace {

// Both Huffman decoders of the library, the sequential and the progressive one, open their
// private record with the public part and then the bit reader's state between two blocks
// (the arithmetic decoder is not built, and its files are refused before any scan). The
// record's rest is never touched.
struct huffman_decoder_head {
    jpeg_entropy_decoder pub;
    bitread_perm_state bitstate;
};

constexpr int bits_per_byte = 8;

// The library reads markers before the first scan (no entropy decoder exists yet) and after
// each scan, when the bit reader still holds what that scan left: the next scan's start
// empties it. Restart markers are read elsewhere, and the library itself counts what a
// restart interval leaves over.
int read_markers_after_scan(j_decompress_ptr decompressor) {
    if (decompressor->entropy != nullptr && !decompressor->arith_code) {
        const auto* head = reinterpret_cast<const huffman_decoder_head*>(decompressor->entropy);
        const int unread_bytes = head->bitstate.bits_left / bits_per_byte;
        if (unread_bytes > 0) WARNMS2(decompressor, JWRN_EXTRANEOUS_DATA, unread_bytes, decompressor->unread_marker);
    }
    return jpeg_trap_of(reinterpret_cast<j_common_ptr>(decompressor)).library_read_markers(decompressor);
}

}  // namespace

void watch_scan_ends(j_decompress_ptr decompressor, jpeg_error_trap& trap) {
    jpeg_marker_reader* reader = decompressor->marker;
    // A second call must not put our reader behind itself.
    if (reader->read_markers == read_markers_after_scan) return;
    trap.library_read_markers = reader->read_markers;
    reader->read_markers = read_markers_after_scan;
}
