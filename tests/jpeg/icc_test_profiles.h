// Colour profiles for the JPEG tests, built by Little CMS: wide-gamut RGB spaces and grey
// profiles of linear and of sRGB greys, as whole ICC profiles (for jpeg_test::icc_data).
#pragma once

#include "tests/support/file_bytes.h"
#include "tests/support/icc_profiles.h"

namespace jpeg_test {

// The primaries and D50 white of a common photographic working space with a gamma 1.8 tone
// curve: a stored grey of 128 is shown as about 146.
[[nodiscard]] test_support::bytes prophoto_like_profile();
using test_support::linear_grey_profile;
// The wide-gamut display space of recent phones and monitors: the primaries of digital cinema,
// D65 white and sRGB's own tone curve, so that greys look as in sRGB and saturated colours not.
[[nodiscard]] test_support::bytes display_p3_profile();
// A grey profile with sRGB's tone curve: every grey is shown as sRGB shows it.
[[nodiscard]] test_support::bytes srgb_grey_profile();

}  // namespace jpeg_test
