/*
 * Reads the data colour space from the 4 bytes at offset 16 of the profile header, and converts
 * 8-bit pixels to sRGB through a Little CMS context made for each call. The context, both profiles
 * and the transform are held by unique_ptrs with deleters, so every early return releases them.
 * profile_keeps_greys runs all 256 greys through that conversion and compares the result byte for
 * byte.
 */
#include "core/icc/icc_profile.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The profile header holds the data colour space at this offset.
constexpr std::size_t colour_space_offset = 16;
constexpr std::size_t colour_space_length = 4;
// The grey ramp is 256 pixels of 3 samples, 768 bytes.
constexpr unsigned grey_levels = 256;
constexpr std::size_t rgb_samples = 3;

// Drops every message, so a profile Little CMS rejects only yields a false result.
void silent_log(cmsContext, cmsUInt32Number, const char*) {}

// Little CMS objects released on every path.
struct cms_context_deleter {
    void operator()(_cmsContext_struct* c) const { cmsDeleteContext(c); }
};
struct cms_profile_deleter {
    void operator()(void* p) const { cmsCloseProfile(static_cast<cmsHPROFILE>(p)); }
};
struct cms_transform_deleter {
    void operator()(void* t) const { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(t)); }
};

struct layout_formats {
    cmsUInt32Number input;
    cmsUInt32Number output;
};

// Inverted CMYK takes 4 bytes a pixel in and gives 3 out; rgb, and any other value, falls through
// to RGB in and out.
layout_formats formats_of(icc_pixels layout) {
    switch (layout) {
    case icc_pixels::rgba:
        return {TYPE_RGBA_8, TYPE_RGBA_8};
    case icc_pixels::inverted_cmyk:
        return {TYPE_CMYK_8_REV, TYPE_RGB_8};
    case icc_pixels::rgb:
        break;
    }
    return {TYPE_RGB_8, TYPE_RGB_8};
}

}  // namespace

icc_colour_space profile_colour_space(std::span<const unsigned char> profile) {
    // Fewer than 20 bytes cannot hold the field, so the space reads as other.
    if (profile.size() < colour_space_offset + colour_space_length) return icc_colour_space::other;
    const unsigned char* space = profile.data() + colour_space_offset;
    if (std::memcmp(space, "GRAY", colour_space_length) == 0) return icc_colour_space::grey;
    if (std::memcmp(space, "RGB ", colour_space_length) == 0) return icc_colour_space::rgb;
    return icc_colour_space::other;
}

bool transform_to_srgb(std::span<const unsigned char> profile, icc_pixels layout, const unsigned char* input,
                       unsigned char* output, std::uint32_t count) {
    std::unique_ptr<_cmsContext_struct, cms_context_deleter> context(cmsCreateContext(nullptr, nullptr));
    if (!context) return false;
    // Set before the profile is opened, so errors while parsing it are silenced too.
    cmsSetLogErrorHandlerTHR(context.get(), silent_log);
    std::unique_ptr<void, cms_profile_deleter> source(
        cmsOpenProfileFromMemTHR(context.get(), profile.data(), static_cast<cmsUInt32Number>(profile.size())));
    std::unique_ptr<void, cms_profile_deleter> srgb(cmsCreate_sRGBProfileTHR(context.get()));
    if (!source || !srgb) return false;
    const layout_formats formats = formats_of(layout);
    std::unique_ptr<void, cms_transform_deleter> transform(cmsCreateTransformTHR(
        context.get(), source.get(), formats.input, srgb.get(), formats.output, INTENT_PERCEPTUAL, 0));
    if (!transform) return false;
    cmsDoTransform(transform.get(), input, output, count);
    return true;
}

bool profile_keeps_greys(std::span<const unsigned char> profile) {
    if (profile_colour_space(profile) != icc_colour_space::rgb) return false;
    std::vector<unsigned char> greys(grey_levels * rgb_samples);
    for (unsigned v = 0; v < grey_levels; ++v) {
        std::fill_n(greys.begin() + v * rgb_samples, rgb_samples, static_cast<unsigned char>(v));
    }
    std::vector<unsigned char> shown(greys.size());
    // A failed transform gives false before comparing; otherwise grey 128 must come back as
    // exactly (128, 128, 128).
    return transform_to_srgb(profile, icc_pixels::rgb, greys.data(), shown.data(), grey_levels) && shown == greys;
}
