#include "core/pixels/srgb_transform.h"

#include <lcms2.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

constexpr std::size_t rgba = 4;
constexpr std::size_t rgb_channels = 3;
constexpr std::size_t cmyk_channels = 4;

void silent_log(cmsContext, cmsUInt32Number, const char*) {}

// Little CMS objects released on every path, in reverse order of making.
struct context_deleter {
    void operator()(_cmsContext_struct* c) const { cmsDeleteContext(c); }
};
struct profile_deleter {
    void operator()(void* p) const { cmsCloseProfile(static_cast<cmsHPROFILE>(p)); }
};
struct transform_deleter {
    void operator()(void* t) const { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(t)); }
};
struct curve_deleter {
    void operator()(cmsToneCurve* c) const { cmsFreeToneCurve(c); }
};
using context_ptr = std::unique_ptr<_cmsContext_struct, context_deleter>;
using profile_ptr = std::unique_ptr<void, profile_deleter>;
using transform_ptr = std::unique_ptr<void, transform_deleter>;

context_ptr silent_context() {
    context_ptr context(cmsCreateContext(nullptr, nullptr));
    if (context) cmsSetLogErrorHandlerTHR(context.get(), silent_log);
    return context;
}

// Samples of each channel in the colours a profile is tried on: a 6 x 6 x 6 grid over the cube.
constexpr std::uint8_t grid_levels[] = {0, 51, 102, 153, 204, 255};
// Profiles of sRGB differ in how they write its curves: a colour may move by this much.
constexpr int srgb_tolerance = 2;

// Little CMS's parametric curve of type 4 is the form of `tone_curve`.
constexpr int parametric_power_with_linear_segment = 4;

// A chromaticity Little CMS can turn into XYZ: inside the unit triangle, off the x axis.
bool plausible(chromaticity c) { return c.x >= 0 && c.y > 0 && c.x + c.y <= 1; }

// Converts `pixel_count` pixels from `input` in `input_format` under `profile` to `output` in
// `output_format` of sRGB (perceptual intent); the two may be one buffer. False, with `output`
// unchanged, when Little CMS cannot build that transform from the profile.
bool transform_samples(std::span<const std::uint8_t> profile, cmsUInt32Number input_format,
                       cmsUInt32Number output_format, const std::uint8_t* input, std::uint8_t* output,
                       std::size_t pixel_count) {
    const context_ptr context = silent_context();
    if (!context) return false;
    const profile_ptr source(
        cmsOpenProfileFromMemTHR(context.get(), profile.data(), static_cast<cmsUInt32Number>(profile.size())));
    const profile_ptr srgb(cmsCreate_sRGBProfileTHR(context.get()));
    if (!source || !srgb) return false;
    const transform_ptr transform(cmsCreateTransformTHR(context.get(), source.get(), input_format, srgb.get(),
                                                        output_format, INTENT_PERCEPTUAL, 0));
    if (!transform) return false;
    cmsDoTransform(transform.get(), input, output, static_cast<cmsUInt32Number>(pixel_count));
    return true;
}

bool transform_in_place(std::span<const std::uint8_t> profile, cmsUInt32Number input_format,
                        cmsUInt32Number output_format, std::span<std::uint8_t> pixels, std::size_t pixel_count) {
    return transform_samples(profile, input_format, output_format, pixels.data(), pixels.data(), pixel_count);
}

// Every colour of the grid, as RGBA.
std::vector<std::uint8_t> colour_grid() {
    std::vector<std::uint8_t> grid;
    for (std::uint8_t r : grid_levels) {
        for (std::uint8_t g : grid_levels) {
            for (std::uint8_t b : grid_levels) grid.insert(grid.end(), {r, g, b, 255});
        }
    }
    return grid;
}

bool within_srgb_rounding(std::uint8_t shown, std::uint8_t stored) {
    return std::abs(int{shown} - int{stored}) <= srgb_tolerance;
}

profile_view view_of_colours(std::span<const std::uint8_t> profile) {
    const std::vector<std::uint8_t> grid = colour_grid();
    std::vector<std::uint8_t> shown = grid;
    if (!transform_rgba_to_srgb(profile, shown, shown.size() / rgba)) return profile_view::unusable;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        if (!within_srgb_rounding(shown[i], grid[i])) return profile_view::other_colours;
    }
    return profile_view::as_srgb;
}

// sRGB shows a grey level v as the colour (v, v, v).
profile_view view_of_greys(std::span<const std::uint8_t> profile) {
    constexpr std::size_t levels = 256;
    std::vector<std::uint8_t> greys(levels);
    for (std::size_t v = 0; v < levels; ++v) greys[v] = static_cast<std::uint8_t>(v);
    std::vector<std::uint8_t> shown(levels * rgb_channels);
    if (!transform_samples(profile, TYPE_GRAY_8, TYPE_RGB_8, greys.data(), shown.data(), levels)) {
        return profile_view::unusable;
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (!within_srgb_rounding(shown[i], greys[i / rgb_channels])) return profile_view::other_colours;
    }
    return profile_view::as_srgb;
}

// Each level goes through a table of the 256 levels as sRGB shows them. Little CMS maps a grey
// of the profile to a neutral of sRGB whose three samples may differ by a rounding; their mean
// keeps the picture grey, so that it is still written as a grey file.
bool transform_greys_to_srgb(std::span<const std::uint8_t> profile, std::span<std::uint8_t> pixels,
                             std::size_t pixel_count) {
    constexpr std::size_t levels = 256;
    for (std::size_t i = 0; i < pixel_count; ++i) {
        const std::uint8_t* p = &pixels[i * rgba];
        if (p[0] != p[1] || p[0] != p[2]) return false;
    }
    std::array<std::uint8_t, levels> greys{};
    for (std::size_t v = 0; v < levels; ++v) greys[v] = static_cast<std::uint8_t>(v);
    std::array<std::uint8_t, levels * rgb_channels> shown{};
    if (!transform_samples(profile, TYPE_GRAY_8, TYPE_RGB_8, greys.data(), shown.data(), levels)) return false;
    std::array<std::uint8_t, levels> to{};
    for (std::size_t v = 0; v < levels; ++v) {
        const unsigned sum = unsigned{shown[v * 3]} + shown[v * 3 + 1] + shown[v * 3 + 2];
        to[v] = static_cast<std::uint8_t>((sum + 1) / rgb_channels);
    }
    for (std::size_t i = 0; i < pixel_count; ++i) {
        std::uint8_t* p = &pixels[i * rgba];
        p[0] = p[1] = p[2] = to[p[0]];
    }
    return true;
}

}  // namespace

bool transform_rgba_to_srgb(std::span<const std::uint8_t> profile, std::span<std::uint8_t> pixels,
                            std::size_t pixel_count) {
    if (pixels.size() / rgba < pixel_count || pixel_count > UINT32_MAX) return false;
    // In place: Little CMS writes the colour bytes and leaves the alpha byte of each pixel.
    return transform_in_place(profile, TYPE_RGBA_8, TYPE_RGBA_8, pixels, pixel_count);
}

bool transform_grey_rgba_to_srgb(std::span<const std::uint8_t> profile, std::span<std::uint8_t> pixels,
                                 std::size_t pixel_count) {
    if (pixels.size() / rgba < pixel_count || pixel_count > UINT32_MAX) return false;
    return transform_greys_to_srgb(profile, pixels, pixel_count);
}

bool transform_packed_to_srgb(std::span<const std::uint8_t> profile, packed_source layout,
                              std::span<std::uint8_t> pixels, std::size_t pixel_count) {
    const bool cmyk = layout == packed_source::inverted_cmyk;
    const std::size_t channels = cmyk ? cmyk_channels : rgb_channels;
    if (pixels.size() / channels < pixel_count || pixel_count > UINT32_MAX) return false;
    // Little CMS reads each pixel before it writes the packed result, which never runs ahead of
    // the input: one buffer serves as both.
    return transform_in_place(profile, cmyk ? TYPE_CMYK_8_REV : TYPE_RGB_8, TYPE_RGB_8, pixels, pixel_count);
}

bool profile_shows_as_srgb(std::span<const std::uint8_t> profile) {
    return view_under_profile(profile, profile_samples::rgb) == profile_view::as_srgb;
}

profile_view view_under_profile(std::span<const std::uint8_t> profile, profile_samples samples) {
    return samples == profile_samples::grey ? view_of_greys(profile) : view_of_colours(profile);
}

std::optional<std::vector<std::uint8_t>> build_rgb_profile(const rgb_primaries& primaries, const tone_curve& curve) {
    for (chromaticity c : {primaries.white, primaries.red, primaries.green, primaries.blue}) {
        if (!plausible(c)) return std::nullopt;
    }
    if (!(curve.g > 0) || !std::isfinite(curve.g)) return std::nullopt;
    const context_ptr context = silent_context();
    if (!context) return std::nullopt;
    const cmsCIExyY white{primaries.white.x, primaries.white.y, 1.0};
    const cmsCIExyYTRIPLE colours{{primaries.red.x, primaries.red.y, 1.0},
                                  {primaries.green.x, primaries.green.y, 1.0},
                                  {primaries.blue.x, primaries.blue.y, 1.0}};
    const cmsFloat64Number parameters[] = {curve.g, curve.a, curve.b, curve.c, curve.d};
    const std::unique_ptr<cmsToneCurve, curve_deleter> tone(
        cmsBuildParametricToneCurve(context.get(), parametric_power_with_linear_segment, parameters));
    if (!tone) return std::nullopt;
    cmsToneCurve* curves[3] = {tone.get(), tone.get(), tone.get()};
    const profile_ptr profile(cmsCreateRGBProfileTHR(context.get(), &white, &colours, curves));
    if (!profile) return std::nullopt;
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) return std::nullopt;
    bytes.resize(size);
    return bytes;
}
