// Colour profiles for the JPEG tests, built by Little CMS: a wide-gamut working space and a grey
// profile of linear greys, as whole ICC profiles (for jpeg_test::icc_data).
#pragma once

#include "tests/support/file_bytes.h"

namespace jpeg_test {

// The primaries and D50 white of a common photographic working space with a gamma 1.8 tone
// curve: a stored grey of 128 is shown as about 146.
[[nodiscard]] test_support::bytes prophoto_like_profile();
// A grey profile of linear greys: a stored 128 is shown as about 188.
[[nodiscard]] test_support::bytes linear_grey_profile();

}  // namespace jpeg_test
