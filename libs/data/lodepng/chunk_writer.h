// Writing the chunks of a PNG file into the encoder's output: the generic chunk (length, type,
// data, CRC-32 of type and data) and the five chunks the encoder writes, in file order IHDR,
// PLTE, tRNS, IDAT, IEND. Every writer returns 0, 77 (the output size would overflow) or 83
// (the output cannot grow).
#pragma once

#include <cstddef>

#include "lodepng/chunks.h"
#include "lodepng/color_mode.h"
#include "lodepng/output_buffer.h"

namespace lodepng {

// Appends one chunk of `length` data bytes; a length above the format's 2^31 - 1 is refused
// with 77, since no reader would accept the chunk.
[[nodiscard]] unsigned chunk_create(output_buffer& out, std::size_t length, const char* type,
                                    const unsigned char* data);

[[nodiscard]] unsigned add_chunk_ihdr(output_buffer& out, unsigned w, unsigned h, const color_mode& mode,
                                      unsigned interlace_method);
// R, G, B of each of the `palettesize` entries.
[[nodiscard]] unsigned add_chunk_plte(output_buffer& out, const color_mode& mode);
// Palette: the alpha bytes up to the last entry whose alpha is not 255. Grey or RGB with a key:
// the key samples, 2 bytes each, big-endian.
[[nodiscard]] unsigned add_chunk_trns(output_buffer& out, const color_mode& mode);
// The zlib stream over as many IDAT chunks as it needs, each at most `max_data` bytes (the
// format's chunk limit unless a test asks for less); an empty stream is one empty chunk.
[[nodiscard]] unsigned add_chunk_idat(output_buffer& out, const unsigned char* stream, std::size_t size,
                                      std::size_t max_data = max_chunk_length);
[[nodiscard]] unsigned add_chunk_iend(output_buffer& out);

// True when some palette entry has an alpha below 255 (the palette then needs tRNS).
[[nodiscard]] bool palette_has_translucency(const color_mode& mode);

}  // namespace lodepng
