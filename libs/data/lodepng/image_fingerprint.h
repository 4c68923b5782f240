// The image fingerprint: a checksum of the top 30 % of an image that recognises the images
// for which the per-line zdeflate trial was found to beat every other filter strategy, and the
// search parameters that trial should use on them. Any other image gets no trial.
//
// Pure function of the pixels; no state, no allocation. Never prints or throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lodepng/filter_stage.h"

namespace lodepng {

// The 32-bit wrapping sum of R + G + B + A over the first w * floor(h * 30 / 100) pixels (in
// 32-bit arithmetic, and at most the whole 4-byte groups of `size` bytes), read as 4-byte
// groups whatever the colour mode, leaving out the groups whose fourth byte is 0.
[[nodiscard]] std::uint32_t image_fingerprint(const unsigned char* pixels, std::size_t size, unsigned w, unsigned h);

// The trial flag and tuning that a fingerprint sum selects: a listed sum gives its row of the
// table and the flag, any other sum (0 included) no trial and zeros.
[[nodiscard]] line_trial_tuning fingerprint_tuning(std::uint32_t sum);

// What the encoder hands the filter stage for an image whose working colour type is
// `colortype`: a palette image is never fingerprinted.
[[nodiscard]] line_trial_tuning image_tuning(const unsigned char* pixels, std::size_t size, unsigned w, unsigned h,
                                             unsigned colortype);

}  // namespace lodepng
