// The encoder's colour step: which colour mode the file gets and in which order its palette
// stands. With `use_given_palette` the caller's mode stays and only its palette may be
// reordered; with `auto_convert` the colour statistics of the pixels choose the smallest mode
// that keeps every pixel (auto_color.h) and a palette so chosen may be reordered
// (palette_order.h); without either the caller's mode stays as it is. Also decides the
// grey-alpha flag of the filter stage from the image itself.
//
// Owns at most a private copy of the pixels (for the order that recolours transparent pixels
// when the caller's buffer is read-only). Never prints or throws; errors are 83 and 109.
#pragma once

#include "lodepng/encoder.h"
#include "lodepng/malloc_buffer.h"
#include "lodepng/state.h"

namespace lodepng {

// The pixels an encode reads. The transparent-entry order (mode 36) rewrites the colour of the
// fully transparent pixels: in the caller's buffer when the caller handed it over as writable,
// else in a private copy, so that the file is the same either way.
class encode_pixels {
public:
    encode_pixels(const unsigned char* pixels, unsigned char* writable) : data_(pixels), writable_(writable) {}
    [[nodiscard]] const unsigned char* data() const { return data_; }
    // A writable buffer holding the pixels (`size` bytes), or null when a copy cannot be had.
    [[nodiscard]] unsigned char* writable(std::size_t size);

private:
    const unsigned char* data_;
    unsigned char* writable_;
    malloc_buffer copy_;
};

// Sets the colour mode of `working` (the encoder's working copy of the file description) and,
// when the encode chooses one (automatic or given palette), records it in `state.output_mode`.
[[nodiscard]] unsigned choose_file_mode(LodePNGState& state, png_info& working, encode_pixels& pixels, unsigned w,
                                        unsigned h, const palette_order_settings& order);

// The grey-alpha flag: whether the image being encoded is, by its own colours, one that the
// automatic choice would write as grey with alpha. Only an RGBA 8-bit file that is cleaned
// reads it, so only then are the pixels examined.
[[nodiscard]] unsigned grey_alpha_flag_for(bool& flag, const LodePNGState& state, const png_info& working,
                                           const unsigned char* pixels, unsigned w, unsigned h);

}  // namespace lodepng
