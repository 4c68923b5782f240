/*
 * Turns Little CMS profiles into byte vectors for the colour tests.
 */
#include "tests/support/icc_profiles.h"

namespace test_support {

bytes saved_profile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    // The first call, with no buffer, only reports the size. The second call fills a buffer of
    // that size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    bytes out(size);
    cmsSaveProfileToMem(profile, out.data(), &size);
    cmsCloseProfile(profile);
    return out;
}

bytes srgb_profile() { return saved_profile(cmsCreate_sRGBProfile()); }

bytes linear_grey_profile() {
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), linear);
    cmsFreeToneCurve(linear);
    return saved_profile(profile);
}

}  // namespace test_support
