// The decompressor source of every JPEG the optimiser reads: a file held in memory, handed to
// the library in small slices. The library decodes Huffman codes on a fast path whenever much
// input is buffered, and that path takes a code that no table holds (a flipped bit in the
// entropy-coded data) for a zero without a word; with less than that amount buffered it takes
// the path that reports the code as damaged data, which the error trap turns into a failure
// (see jpeg_error). Handing the whole file at once, as the library's own memory source does,
// would let a damaged file through as sound.
// The source record lives in the decompressor's permanent pool and goes with it; the bytes
// stay the caller's and must outlive the decompressor. Prints nothing.
#pragma once

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

// Makes `size` bytes at `data` the input of `decompressor` (created, with its error trap). Past
// the end the library reads a fake end-of-image marker after a truncation warning, which the
// error trap turns into a failure.
void install_memory_source(j_decompress_ptr decompressor, const unsigned char* data, std::size_t size);
