/*
 * Builds ICC profiles for the JPEG tests with Little CMS. Each function makes a profile from a
 * white point, primaries or a grey, and tone curves, frees its curve, then passes the profile to
 * saved_profile for its bytes.
 */
#include "tests/jpeg/icc_test_profiles.h"

#include <lcms2.h>

#include "tests/support/icc_profiles.h"

namespace jpeg_test {

namespace {

// sRGB's tone curve in Little CMS's parametric form 4: Y = ((X + 0.055) / 1.055)^2.4 above
// 0.04045, X / 12.92 below.
cmsToneCurve* srgb_curve() {
    // With these parameters, form 4 gives Y = (aX + b)^g from d up and cX below it; X = 0.5 gives
    // (0.5 + 0.055) / 1.055 ≈ 0.526, raised to 2.4 ≈ 0.214.
    const cmsFloat64Number parameters[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, parameters);
}

const cmsCIExyY d65_white = {0.3127, 0.3290, 1.0};

}  // namespace

test_support::bytes prophoto_like_profile() {
    const cmsCIExyYTRIPLE primaries = {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    // One curve serves all three channels, so it is freed once after the profile is made.
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(cmsD50_xyY(), &primaries, curves);
    cmsFreeToneCurve(gamma);
    return test_support::saved_profile(profile);
}

test_support::bytes display_p3_profile() {
    const cmsCIExyYTRIPLE primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    cmsToneCurve* curve = srgb_curve();
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&d65_white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return test_support::saved_profile(profile);
}

test_support::bytes srgb_grey_profile() {
    cmsToneCurve* curve = srgb_curve();
    cmsHPROFILE profile = cmsCreateGrayProfile(&d65_white, curve);
    cmsFreeToneCurve(curve);
    return test_support::saved_profile(profile);
}

}  // namespace jpeg_test
