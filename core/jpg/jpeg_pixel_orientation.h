// Puts decoded pixels the way an Exif orientation says a viewer shows them: the lossy road's
// turn of the picture, done on the pixels it decodes and encodes anyway, so that no partial
// block at an edge is lost (a lossless turn of the coefficients has to drop them). Works on a
// buffer the caller owns; allocates only the turned copy; prints and throws nothing but
// std::bad_alloc.
#pragma once

#include <cstdint>
#include <vector>

// Replaces `pixels` (`width` x `height`, `channels` bytes a pixel, rows packed) by the picture
// that Exif orientation `orientation` (1..8) shows, and swaps `width` and `height` for the
// orientations 5..8 that turn it by a quarter. Orientation 1, or a value outside 1..8, leaves
// everything as it is.
void orient_pixels(std::uint8_t orientation, std::vector<std::uint8_t>& pixels, std::uint32_t& width,
                   std::uint32_t& height, std::uint32_t channels);
