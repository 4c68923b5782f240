// ICC profiles for the colour tests, written by Little CMS: the bytes of a profile it built, and
// its own sRGB profile (the reference every "shown as sRGB" check compares against).
#pragma once

#include <lcms2.h>

#include "tests/support/file_bytes.h"

namespace test_support {

// The bytes of `profile`, which is closed.
[[nodiscard]] bytes saved_profile(cmsHPROFILE profile);
// Little CMS's own sRGB profile.
[[nodiscard]] bytes srgb_profile();
// A grey profile of linear greys (D50 white): a stored 128 is shown as about 188.
[[nodiscard]] bytes linear_grey_profile();

}  // namespace test_support
