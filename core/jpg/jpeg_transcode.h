// The lossless road: rewrites a JPEG on its DCT coefficients, never decoding it to pixels, with
// the entropy coding of the effort level (optimised Huffman tables, progressive scans), through
// the library's lossless transforms when the Exif orientation is to be applied or an all-grey
// colour image is to lose its colour components, and with the marker segments the strip level
// keeps. Builds and destroys its own library objects per call and holds the source and the
// output in memory; the destination is written only at the end, atomically, and only when the
// result replaces it. Prints nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/records/image_context.h"

// Transcodes `source` and writes the result to `destination` when it is smaller than the size
// to beat (`input_size`), or whatever its size in preview mode (where the destination is the
// preview result file, never the source). Where every segment is stripped, an orientation the
// pixels cannot take exactly is written as an Exif segment of its own, and a profile that is
// not sRGB is kept. Elsewhere the data after the image goes behind the new one with the
// segments that index it; where that data holds a picture of its own (a gain map), the pixels
// are not turned and the orientation stays, as for a turn that cannot be exact.
// A library error writes nothing and leaves `error` as it was; a failed write sets it to 1 and
// leaves the destination as it was. Returns `error`. A grey conversion at levels 3 and 4 runs
// in two passes (the second, `transcode_jpeg_memory`, re-codes the first's output in memory).
//
// Reads `grey`, `channels`, `rotate`, `to_grey`, `exif_orientation`, `has_icc`, `jpeg_level`, `strip_level`, `keep_exif`, `keep_icc`, `preview`, `input_size`; writes
// `to_grey`, `rotate`, `exif_orientation`, `keep_exif`, `output_size`.
[[nodiscard]] std::uint8_t transcode_jpeg(const char* source, const char* destination, image_context* ctx);

// The same transcode of the whole file `input`, kept in memory for a caller that weighs it
// against another result: `file` gets the new file (the data after the image included) when it
// is smaller than `size_to_beat` bytes, and is left empty otherwise. In preview mode a source
// whose data after the image cannot go along gives the image alone. Takes no size to beat from
// the context; reads and writes it otherwise as `transcode_jpeg` does. Returns `error`.
[[nodiscard]] std::uint8_t transcode_jpeg_bytes(std::span<const std::uint8_t> input, std::size_t size_to_beat,
                                                image_context* ctx, std::vector<std::uint8_t>& file);
