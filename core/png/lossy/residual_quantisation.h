// Residual quantisation, the pixel work of lossy PNG mode 2. The image stays true colour, but
// its pixels are changed so that under the PNG Average filter (prediction floor((left + up) / 2)
// from the final values of the left pixel and the pixel above, 0 outside the image) every
// residual is a multiple of a step that grows as the quality drops: the filtered rows then hold
// few distinct byte values and compress far better. The rounding error is spread to later
// pixels by a Sierra kernel so that areas keep their average colour. Channel values 0 and 255
// are never changed, so black, white and fully opaque alpha survive exactly.
//
// Owns three rows of errors for one call; never prints or throws.
#pragma once

#include <cstdint>
#include <span>

#include "core/records/image_context.h"
#include "core/pixels/pixel_status.h"

// One row of the quality table: colour residuals become multiples of `step`, `bias` is added
// before rounding down to a multiple (so that rounding is roughly to nearest), and the diffused
// error sum is rounded by `rounding` and divided by `divisor` (32, the kernel's total weight,
// gives the weighted mean; 8 gives four times it).
struct residual_quantiser {
    std::int32_t step;
    std::int32_t bias;
    std::int32_t divisor;
    std::int32_t rounding;
};

// The row that applies to `quality` (any value; 100 and above as 96, 45 and below as 45).
[[nodiscard]] residual_quantiser residual_quantiser_for(unsigned quality);

// The quality used when none was given on the command line.
inline constexpr std::uint8_t default_residual_quality = 80;

// Quantises the `ctx.width` x `ctx.height` RGBA pixels in place. Without a given quality
// (`ctx.quality_not_given`) `ctx.quality` becomes 80 first, for every later stage too. Fully
// transparent pixels then get the Average prediction as their colour when transparency is
// kept and carries several alpha values (`alpha_mode` not 0, `single_alpha_value` 0), or the
// image's colour key when it has one alpha value (pick_transparent_key_colour).
// invalid_argument (the buffer is shorter than the image, or `pixel_count` is not width x
// height) leaves the pixels unchanged; out_of_memory means a work table could not be had, and
// the pixels may then be partly quantised: the file must fail.
[[nodiscard]] pixel_status quantize_residuals(std::span<unsigned char> pixels, image_context& ctx);
