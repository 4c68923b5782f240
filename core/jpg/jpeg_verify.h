// Reads a transcode's output back before it may replace anything: it must decode without
// damage, in the colour coding its components were written in, and when no transform was used
// its coefficients and quantisation tables must be exactly the source's. A library fault that silently dropped data (a scan missing from a
// scan script, a lost buffer) then fails the file instead of replacing it. Runs inside the
// caller's guarded region: a difference fails `checker` through its error exit.
#pragma once

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

// Fails `source` unless every coefficient it read lies in the range an 8-bit encoder can code
// in any block order (AC magnitudes up to 1023, DC values -1024 to 1023). A sound file never
// holds others, but a hostile one can make the decoder produce them, and the encoder would
// then fail halfway through its scan search, where it leaves buffers of its own behind.
void check_coefficient_range(j_decompress_ptr source, jvirt_barray_ptr* coefficients);

// Fails `source` when it is progressive and its scans left some coefficient without its last
// bit (a file cut off between scans, or one that never sends some coefficients). Decoders
// then estimate the missing bits by smoothing across blocks; the transcoded file, complete in
// their eyes, would be shown without that smoothing, in other pixels.
void check_progression_complete(j_decompress_ptr source);

// `checker` is a decompressor created with the caller's error trap; it reads `data`, which must
// read as `coding` (the compressor's). With `source_coefficients` (the source's arrays, read by
// `source`) every coefficient is compared.
void verify_transcoded(j_decompress_ptr checker, const unsigned char* data, std::size_t size, J_COLOR_SPACE coding,
                       j_decompress_ptr source, jvirt_barray_ptr* source_coefficients);
