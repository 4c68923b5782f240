// Image analysis of the PNG roads: measurements on the decoded 8-bit RGBA pixels of a still
// image (or the stacked frames of an animation) that fill the statistics of `image_context`,
// and the rules that turn them into decisions: grey or not, how alpha is used, how many
// colours, which PNG colour type to aim for, whether the image looks like a photograph, and
// in automatic mode which PNG mode to use. The still-PNG pipeline calls them in this order:
// `alpha_statistics`, `count_palette_transparency`, `check_grey`, `choose_colour_type` (which
// runs `count_colours`), `neighbour_statistics`, `settle_alpha_mode`, `settle_context_flags`,
// `choose_png_mode`.
//
// `pixels` always holds `ctx->pixel_count` (= `width` × `height`) pixels of 4 bytes, rows packed.
// Percentages are integers: count × 100 / `pixel_count`, truncated, 0 for an empty image.
// Owns nothing beyond one call (`count_colours` holds its two colour sets for the call; the
// only allocation here, bounded by the image size, and a failure of it is std::bad_alloc for
// the file's own catch). Never prints.
#pragma once

#include <cstdint>

#include "core/records/image_context.h"
#include "lodepng/state.h"

// Clears `grey` at the first counted pixel with R ≠ G or R ≠ B; pixels with alpha 0 are not
// counted unless `no_alpha` is set. Never sets `grey`.
void check_grey(const unsigned char* pixels, image_context* ctx);

// Alpha use: `alpha_pixels` and `black_translucent_pixels` gain the pixels with alpha below 255
// and the black ones with a small alpha; `transparent_percent`, `non_opaque_percent` (3 when
// below 1 %), `single_alpha_value` (one shared non-opaque alpha), and `near_opaque` cleared
// unless every non-opaque alpha lies in 251..254.
void alpha_statistics(const unsigned char* pixels, image_context* ctx);

// For a palette PNG with a tRNS chunk: `trns_length` := the decoded palette's entries whose
// alpha is not 255.
void count_palette_transparency(const lodepng::LodePNGState& state, image_context* ctx);

// Which palette `palette_fingerprint` reads.
enum class fingerprint_source : std::uint8_t {
    file_palette = 0,     // the PNG's own palette, when its colour type is palette
    encoder_palette = 1,  // the palette of the colour mode the state's last encode chose
};

// `palette_fingerprint_count` := the entry count and `palette_fingerprint_sum` := the sum of
// R + G + B + A over the entries whose alpha is not 0 (wrapping 32-bit); without a palette
// both stay. `palette_fingerprint_valid` := 1 in every case.
void palette_fingerprint(fingerprint_source which, const lodepng::LodePNGState& state, image_context* ctx);

// `colour_count` := the distinct RGBA values (alpha 0 pixels skipped unless
// `colour_count_mode`; (0, 0, 0, 0) never counted), or in the lossy modes only those with an
// alpha above 39; counting stops once more than `colour_limit` values were seen.
void count_colours(const unsigned char* pixels, image_context* ctx);

// Target colour type from grey, palette and alpha use, then `count_colours` under the limit
// that type needs; 1 to 256 colours make a non-grey image a palette target.
void choose_colour_type(const unsigned char* pixels, const lodepng::LodePNGState& state, image_context* ctx);

// Background colour and share, similarity of each pixel to its right and lower neighbours,
// reddish edge pixels; then `few_colours`, `photo_like`, and `no_alpha` for images whose
// every pixel has a slightly different one nearby.
void neighbour_statistics(const unsigned char* pixels, image_context* ctx);

// Whether the encoders keep transparency (`alpha_mode`).
void settle_alpha_mode(image_context* ctx);

// Colour-profile and grey flags once the statistics are known.
void settle_context_flags(image_context* ctx);

// Automatic mode only (`mode` 0; any other mode is left alone): `mode` := lossless (1),
// residual quantisation (2) or palette (3) from the statistics; writes back the adjusted
// `slight_change_percent` and `differ_percent`.
void choose_png_mode(image_context* ctx);
