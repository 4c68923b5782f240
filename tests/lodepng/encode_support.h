// Helpers for the encoder's tests: a compressor hook built on bdeflate, sample images of every
// colour mode in a few kinds of content, the image's rows as libpng hands them back, the
// filtered bytes of a file inflated by zlib, and pngcheck run over a set of files.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "lodepng/lodepng.h"

namespace encode_support {

using bytes = std::vector<std::uint8_t>;

// A compressor hook: raw DEFLATE by bdeflate at the level that `custom_context` points to (an
// int), or level 6 without one.
unsigned bdeflate_hook(unsigned char** out, std::size_t* out_size, const unsigned char* in, std::size_t in_size,
                       const lodepng::compress_settings* settings);

enum class content {
    noise,     // every sample random
    gradient,  // smooth ramps, a transparent band in alpha modes, repeated rows
    flat,      // one colour with a few specks, a fully transparent corner in alpha modes
};

struct sample_mode {
    const char* name;
    unsigned colortype;
    unsigned bitdepth;
    bool keyed;  // a colour key (grey and RGB), or translucent entries (palette)
};

// Test names and failure messages show the mode's name.
void PrintTo(const sample_mode& mode, std::ostream* os);

// Every colour type and bit depth the format allows, with and without transparency.
extern const std::vector<sample_mode> all_sample_modes;

struct sample_image {
    unsigned w = 0;
    unsigned h = 0;
    unsigned colortype = 6;
    unsigned bitdepth = 8;
    bytes palette;  // R, G, B, A per entry
    bool key_defined = false;
    unsigned key_r = 0, key_g = 0, key_b = 0;
    bytes pixels;  // packed raw image, no row padding
};

[[nodiscard]] sample_image make_sample(const sample_mode& mode, content kind, unsigned w, unsigned h,
                                       unsigned seed);

// The image's colour mode into `mode` (palette and key included).
void describe(lodepng::color_mode& mode, const sample_image& image);

// A State that writes the image as it is: `info_raw` and `info_png.color` both its mode, no
// automatic colour choice, the bdeflate hook installed.
void prepare_state(lodepng::State& state, const sample_image& image);

// The image's rows padded to whole bytes, as libpng's untransformed read returns them.
[[nodiscard]] std::vector<bytes> padded_rows(const sample_image& image);

// True when `decoded` rows equal the image's, except for the colour samples of fully
// transparent pixels of grey+alpha and RGBA images, which cleaning may change.
[[nodiscard]] bool same_visible_pixels(const std::vector<bytes>& decoded, const sample_image& image);

// A PNG file around already filtered scanlines, made with the encoder's own chunk writers:
// IHDR, PLTE and tRNS as the image needs them, the scanlines compressed by the bdeflate hook
// into IDAT chunks of at most `max_idat` bytes, IEND. Empty when a writer fails.
[[nodiscard]] bytes assemble_png(const sample_image& image, unsigned interlace, const bytes& filtered,
                                 std::size_t max_idat = 0x7FFFFFFF);

// The IDAT data of `file` inflated by zlib: the filtered scanlines. Empty when it does not inflate.
[[nodiscard]] bytes inflate_idat(const bytes& file);
// A whole zlib stream inflated by zlib; empty when it does not inflate to its end.
[[nodiscard]] bytes inflate_zlib(const bytes& stream);

// The chunk types of `file` in order.
[[nodiscard]] std::vector<std::string> chunk_types(const bytes& file);

// The data of the first chunk of `type` in `file`; empty when there is none.
[[nodiscard]] bytes chunk_data(const bytes& file, const std::string& type);

// pngcheck over the files (written to a temporary folder): its exit code and what it printed.
struct check_result {
    int exit_code;
    std::string output;
};
[[nodiscard]] check_result run_pngcheck(const std::vector<bytes>& files);

}  // namespace encode_support
