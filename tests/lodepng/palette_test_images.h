// Helpers for the tests of the colour choice and the palette orders: small images built from
// 32-bit RGBA values in any 8- or 16-bit raw mode, an encode with the automatic colour choice,
// and libpng's decode of a file as RGBA rows to compare with the input.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "lodepng/lodepng.h"

namespace palette_test_images {

using bytes = std::vector<std::uint8_t>;

// R in the high byte, A in the low one.
[[nodiscard]] constexpr std::uint32_t rgba(unsigned r, unsigned g, unsigned b, unsigned a) {
    return (r & 255u) << 24 | (g & 255u) << 16 | (b & 255u) << 8 | (a & 255u);
}

struct raw_image {
    unsigned w = 0, h = 0;
    unsigned colortype = 6, bitdepth = 8;
    bytes pixels;  // raw, no row padding; 8 or 16 bits per sample
    std::optional<std::array<unsigned, 3>> key;
};

// An RGBA 8-bit image of the pixel values, row by row.
[[nodiscard]] raw_image from_values(unsigned w, unsigned h, const std::vector<std::uint32_t>& values);
// The RGBA 8-bit pixel values of an RGBA 8-bit image.
[[nodiscard]] std::vector<std::uint32_t> values_of(const raw_image& image);
void set_pixel(raw_image& image, std::size_t index, std::uint32_t value);
// An RGBA 8-bit image whose pixels are grey as grey 8 (alpha dropped) or grey+alpha 8.
[[nodiscard]] raw_image as_grey(const raw_image& image, bool keep_alpha);
// An RGBA 8-bit image as RGBA 16: the low byte of each sample repeats the high one, or (with
// `true_16_bit`) mostly differs from it.
[[nodiscard]] raw_image widened(const raw_image& image, bool true_16_bit);

// Entry i of a palette as an RGBA value.
[[nodiscard]] std::uint32_t entry_value(const lodepng::color_mode& mode, std::size_t i);

// Encodes with the automatic colour choice (bdeflate hook, `clean` as `clean_transparent`) and
// the palette order; `state` may be given to read the chosen mode back. `mutable_pixels` picks
// the encode that may rewrite `image.pixels` (palette order 36).
[[nodiscard]] unsigned encode_auto(bytes& out, const raw_image& image, lodepng::palette_order_settings order = {},
                                   lodepng::State* state = nullptr, unsigned clean = 1);
[[nodiscard]] unsigned encode_auto_mutable(bytes& out, raw_image& image, lodepng::palette_order_settings order,
                                           lodepng::State* state = nullptr);

// The image written by libpng in its own mode, as the reference file.
[[nodiscard]] bytes encode_stored(const raw_image& image);
// libpng's decode as RGBA rows, 16-bit when `wide`.
[[nodiscard]] std::optional<std::vector<bytes>> decode_rows(const bytes& file, bool wide);
// Alpha equal everywhere, colour equal where alpha is not 0.
[[nodiscard]] bool same_visible(const std::vector<bytes>& a, const std::vector<bytes>& b, bool wide);

}  // namespace palette_test_images
