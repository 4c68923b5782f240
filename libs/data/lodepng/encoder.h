// The PNG encoder: turns a buffer of pixels into a complete PNG file. The caller describes the
// pixels (`info_raw`) and the wanted file (`info_png`: interlace and, with `auto_convert` 0 or
// `use_given_palette`, the colour mode) in a State, installs a compressor hook and passes a
// palette-order record with every call. The encoder chooses the file's colour mode (with
// `auto_convert`, the smallest that keeps every pixel) and may reorder its palette
// (color_choice.h), converts the pixels to that mode, filters the scanlines (filter_stage.h),
// hands the filtered bytes to the hook, wraps the raw DEFLATE stream in a zlib stream, and
// writes IHDR, PLTE, tRNS, IDAT (as many chunks as the stream needs) and IEND, nothing else.
//
// A palette order other than 0 needs the pixels in 8-bit RGBA (`info_raw`); otherwise the
// encode fails with 109.
//
// Keeps nothing between calls except `error` and `output_mode` in the State; never changes
// `info_png` or `info_raw`. One State per thread. Never prints or throws; failures are error
// numbers (error_numbers.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lodepng/state.h"

namespace lodepng {

// How the encoder orders a palette, passed by value with every encode; all fields 0 keep the
// palette order.
struct palette_order_settings {
    std::uint32_t yuv_keys_off = 0;  // 0: sort keys carry luma and chroma bytes; else no colour part
    std::uint32_t descending = 0;    // 1: the colour part of the keys sorts in descending order
    std::uint32_t alpha_rule = 0;    // 0: opaque entries last, alpha in the key; 2: alpha only
    std::uint32_t order_mode = 0;    // ordering mode 0..36; 0 keeps the palette order
    float weight0 = 0;               // weights of the chain-building orders; weight3 also
    float weight1 = 0;               // selects the post-pass of the co-occurrence order
    float weight2 = 0;
    float weight3 = 0;
};

// Encodes the w x h image `pixels` (in `state.info_raw`) and appends the file to `out`, which is
// not cleared first. Returns 84 at once, leaving `state.error` untouched, when `pixels` is
// shorter than the raw image. Otherwise returns the encoder's error number, also in
// `state.error`. The bytes produced are appended even after an error that arose once the
// signature was written (the compressor hook, IDAT or IEND): use `out` only after a 0.
//
// Palette order 36 gives the transparent palette entry a colour and every fully transparent
// pixel that colour: in `pixels` itself when they are handed over writable, so that the caller
// keeps the recoloured image; a read-only `pixels` is left as it is (the file is the same).
// No other order and no other setting changes `pixels`.
[[nodiscard]] unsigned encode_png(std::vector<unsigned char>& out, const std::vector<unsigned char>& pixels,
                                  unsigned w, unsigned h, LodePNGState& state, palette_order_settings order);
[[nodiscard]] unsigned encode_png(std::vector<unsigned char>& out, std::vector<unsigned char>& pixels, unsigned w,
                                  unsigned h, LodePNGState& state, palette_order_settings order);

// The encoder proper. `*out_data` receives a block from the C allocator (the caller frees it)
// and `*out_size` its length; null and 0 when nothing was produced. Width or height 0 is 93.
// Writable `pixels` are changed as `encode_png` says.
[[nodiscard]] unsigned encode_buffer(unsigned char** out_data, std::size_t* out_size, const unsigned char* pixels,
                                     unsigned w, unsigned h, LodePNGState& state, palette_order_settings order);
[[nodiscard]] unsigned encode_buffer(unsigned char** out_data, std::size_t* out_size, unsigned char* pixels,
                                     unsigned w, unsigned h, LodePNGState& state, palette_order_settings order);

}  // namespace lodepng
