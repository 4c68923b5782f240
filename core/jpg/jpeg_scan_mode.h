// The JPEG effort levels as compressor settings: compression profile, Huffman optimisation and
// scan script. Every compressor of the JPEG optimiser is set up through these two calls.
#pragma once

#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

// Call after jpeg_create_compress and before jpeg_set_defaults or jpeg_copy_critical_parameters:
// the profile takes effect inside the defaults those calls set. Levels above 4 count as 4.
void set_jpeg_compress_profile(j_compress_ptr compressor, std::uint8_t level);

// True when the level's scan script is searched per image. The library then codes its trial
// scans into buffers of its own and hands the destination the chosen ones at the end; an
// error raised meanwhile (a destination that stops the output early, say) would leave those
// buffers behind, so such a destination must take the whole output.
[[nodiscard]] bool jpeg_level_searches_scans(std::uint8_t level);

// True when the level writes sequential scans with Huffman coding, whose size has a floor
// known from the coefficients alone.
[[nodiscard]] bool jpeg_level_is_sequential(std::uint8_t level);

// Call once every other parameter is set (after the lossless transform adjusted them, which
// resets some): Huffman optimisation and scan script of the level, and no JFIF or Adobe marker
// of the compressor's own (the source's markers are copied instead).
void set_jpeg_scan_mode(j_compress_ptr compressor, std::uint8_t level);
