// libpng as an independent oracle: writes PNG fixtures of any colour type, bit depth, palette,
// transparency and interlace, and reads PNG files back with its own transformations.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace libpng_oracle {

using bytes = std::vector<std::uint8_t>;

struct image_recipe {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    int bit_depth = 8;
    int color_type = 6;
    bool interlaced = false;
    bytes palette;        // R, G, B per entry
    bytes palette_alpha;  // tRNS of a palette image
    std::optional<std::uint16_t> key_r, key_g, key_b;  // tRNS of a grey (key_r only) or RGB image
    // One row after another, each padded to whole bytes as libpng wants it; 16-bit big-endian.
    std::vector<bytes> rows;
};

// The PNG file libpng writes for `recipe`; empty when libpng refuses it.
[[nodiscard]] bytes write_png(const image_recipe& recipe);

// The pixel layouts the oracle reads back.
enum class read_as {
    stored,  // no transformation: the file's samples, rows padded to whole bytes
    rgba8,
    rgb8,
    rgba16,
    rgb16,
};

struct decoded {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<bytes> rows;
};

// libpng's decode of `file`; empty when libpng reports an error.
[[nodiscard]] std::optional<decoded> read_png(const bytes& file, read_as layout);

// The background colour libpng reads from the bKGD chunk of `file`, as 8-bit R, G, B: a palette
// index looked up in PLTE, a grey sample repeated, samples of other depths scaled to 8 bits
// (16-bit ones keep their high byte). Empty without a bKGD chunk, or when libpng reports an
// error.
[[nodiscard]] std::optional<std::array<std::uint8_t, 3>> read_background(const bytes& file);

// The colour description libpng reads from `file`, as a viewer built on it gets it: gAMA and
// cHRM as stored (times 100,000; cHRM as white, red, green, blue x and y), whether the sRGB
// chunk holds, and the profile of iCCP. libpng reads each only where PNG places it, once: it
// skips a misplaced or repeated one with a warning. Empty when libpng reports an error before
// the image data.
struct colour_space {
    std::optional<std::uint32_t> gamma;
    std::optional<std::array<std::uint32_t, 8>> chromaticities;
    bool srgb = false;
    std::optional<bytes> profile;
};
[[nodiscard]] std::optional<colour_space> read_colour_space(const bytes& file);

}  // namespace libpng_oracle
