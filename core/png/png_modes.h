// The three encoders of a still PNG, one per mode. Each takes the decoded 8-bit RGBA pixels
// of the image the context describes (`width` × `height`), may change them in place (the lossy
// modes do, so that the preview picture shows what is written), leaves the encoded file in
// `out` and returns its result, also kept in `ctx->error`. An empty `out` with result 0 means
// no smaller file was found.
#pragma once

#include <cstdint>
#include <vector>

#include "core/records/image_context.h"

// Mode 1: the smallest file that keeps every visible pixel.
std::uint8_t optimize_png_lossless(std::vector<unsigned char>& out, unsigned char* pixels, image_context* ctx);

// Mode 1 for a caller that has a file of `size_to_beat` bytes already (0: none), so that a file
// of the optimiser is wanted only below that size. Where that file comes below it, the same file
// as above, byte for byte; where the final compression shows that it cannot, the run stops
// there and `out` ends empty with result 0, as for no smaller file (a file at or above the size
// may also come back: the caller weighs it and drops it as before).
std::uint8_t optimize_png_lossless_to_beat(std::vector<unsigned char>& out, unsigned char* pixels, image_context* ctx,
                                           std::uint64_t size_to_beat);

// Mode 2: prediction residuals quantised by quality.
std::uint8_t encode_png_reduced(std::vector<unsigned char>& out, unsigned char* pixels, image_context* ctx);

// Mode 3: a palette of at most `max_palette_colours` entries.
std::uint8_t encode_png_quantized(std::vector<unsigned char>& out, unsigned char* pixels, image_context* ctx);

// Sets `max_palette_colours` for mode 3 from the colour count and quality.
void set_quantize_palette_size(image_context* ctx);
