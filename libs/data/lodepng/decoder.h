// The PNG decoder: turns a PNG file held in memory into pixels in the colour mode the caller
// asks for. It reads IHDR, PLTE, tRNS, IDAT and IEND, skips every other ancillary chunk and
// refuses every other critical one. Every size it derives from the header is computed in checked
// 64-bit arithmetic, every chunk length is compared with what remains of the input before it is
// used, and the inflate may never produce more than the header predicts, so hostile input costs
// at most memory in proportion to its own size (plus the image the header legitimately allows).
// Failures are error numbers (see error_numbers.h); nothing is printed or thrown.
#pragma once

#include <cstddef>
#include <vector>

#include "lodepng/state.h"

namespace lodepng {

// The largest image the decoder accepts: width * height must fit in 32 bits and stay below 2^28.
inline constexpr unsigned long long max_decoded_pixels = (1ull << 28) - 1;

// Validates the signature and IHDR of `size` bytes at `data` and fills `state.info_png` (its old
// content is released first); `w` and `h` receive the image size once IHDR was read. Returns
// the error number, also left in `state.error`.
[[nodiscard]] unsigned inspect_header(unsigned& w, unsigned& h, LodePNGState& state, const unsigned char* data,
                                      std::size_t size);

// Decodes the PNG at `in` and appends its pixels, in the colour mode `state.info_raw` holds on
// return, to `out`; nothing is appended on failure. `w` and `h` receive the image size. Returns
// the error number, also left in `state.error`.
[[nodiscard]] unsigned decode_png(std::vector<unsigned char>& out, unsigned& w, unsigned& h, LodePNGState& state,
                                  const unsigned char* in, std::size_t insize);
[[nodiscard]] unsigned decode_png(std::vector<unsigned char>& out, unsigned& w, unsigned& h, LodePNGState& state,
                                  const std::vector<unsigned char>& in);

}  // namespace lodepng
