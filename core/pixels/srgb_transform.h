// Conversion of 8-bit pixels to sRGB through Little CMS, from an ICC profile held in memory: RGBA
// in place for the PNG roads, packed RGB or inverted CMYK to packed RGB for the JPEG road; the
// test whether a profile shows colours (or grey levels) as sRGB does; and the building of an RGB
// profile from primaries, a white point and a tone curve, for files that describe their colours
// without a profile. Every call runs in a Little CMS context of its own whose error handler is
// silent, so a profile Little CMS cannot use ends only that call. Owns the Little CMS objects of
// one call; never prints, throws nothing but std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Converts the first `pixel_count` RGBA pixels of `pixels` in place (perceptual intent; alpha
// stays). False, with the pixels unchanged, when the buffer is too short or Little CMS cannot
// build an RGB transform from `profile` (a grey or CMYK profile, a malformed one).
[[nodiscard]] bool transform_rgba_to_srgb(std::span<const std::uint8_t> profile, std::span<std::uint8_t> pixels,
                                          std::size_t pixel_count);

// The same for grey pixels (R = G = B) under a grey profile; they stay grey. False, with the
// pixels unchanged, when the buffer is too short, some pixel is not grey, or Little CMS cannot
// build a grey transform from `profile` (an RGB or CMYK profile, a malformed one).
[[nodiscard]] bool transform_grey_rgba_to_srgb(std::span<const std::uint8_t> profile, std::span<std::uint8_t> pixels,
                                               std::size_t pixel_count);

// Packed layouts of 8-bit samples: RGB, and the inverted CMYK that JPEG files store.
enum class packed_source { rgb, inverted_cmyk };

// Converts the first `pixel_count` pixels of `pixels`, laid out as `layout`, in place to sRGB
// packed 3 bytes a pixel from the start (perceptual intent). False, with the pixels unchanged,
// when the buffer is too short or Little CMS cannot build the transform from `profile` (a
// profile of another colour space, a malformed one).
[[nodiscard]] bool transform_packed_to_srgb(std::span<const std::uint8_t> profile, packed_source layout,
                                            std::span<std::uint8_t> pixels, std::size_t pixel_count);

// True when RGB `profile` shows every colour of a 6 x 6 x 6 grid over the cube as sRGB does,
// within the rounding by which profiles of sRGB differ in writing its curves, so that dropping it
// changes nothing a viewer shows. False for any other profile, and for one Little CMS cannot use.
[[nodiscard]] bool profile_shows_as_srgb(std::span<const std::uint8_t> profile);

// The samples a profile is judged for: grey levels (one sample a pixel), or RGB colours.
enum class profile_samples { grey, rgb };

// What a viewer that applies a profile shows, beside the same samples read as sRGB.
enum class profile_view {
    as_srgb,        // the same colours, within the rounding of profile_shows_as_srgb
    other_colours,  // colours that only a conversion brings into sRGB
    unusable,       // nothing Little CMS can apply to such samples (malformed, another colour space)
};

// How `profile` shows `samples`: every grey level 0..255, or the grid of profile_shows_as_srgb.
[[nodiscard]] profile_view view_under_profile(std::span<const std::uint8_t> profile, profile_samples samples);

// CIE 1931 chromaticity.
struct chromaticity {
    double x;
    double y;
};

struct rgb_primaries {
    chromaticity white;
    chromaticity red;
    chromaticity green;
    chromaticity blue;
};

// From an encoded sample X (0..1) to linear light Y: Y = (a X + b)^g where X >= d, else c X.
// A pure power law is {g, 1, 0, 0, 0}.
struct tone_curve {
    double g;
    double a;
    double b;
    double c;
    double d;
};

// An RGB display profile with these primaries and the same curve on all three channels, as ICC
// bytes; empty when Little CMS cannot build one (primaries that span no colour space).
[[nodiscard]] std::optional<std::vector<std::uint8_t>> build_rgb_profile(const rgb_primaries& primaries,
                                                                         const tone_curve& curve);
