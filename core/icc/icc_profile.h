// What an embedded ICC profile says about the pixels it comes with, for every road that carries
// or converts one (PNG, APNG, JPEG): the colour space it describes, whether it shows greys as
// sRGB does, and the conversion of 8-bit pixels from it to sRGB through Little CMS. Each call
// runs Little CMS in a context of its own whose error handler is silent, so that a profile it
// cannot use only gives a false result. Owns nothing beyond a call; prints nothing, throws
// nothing but std::bad_alloc.
#pragma once

#include <cstdint>
#include <span>

// The colour space a profile describes, from its header: what the pixels it belongs to hold.
enum class icc_colour_space { grey, rgb, other };
[[nodiscard]] icc_colour_space profile_colour_space(std::span<const unsigned char> profile);

// Pixel layouts of the conversion, 8 bits a sample: RGB, RGBA and the inverted CMYK that JPEG
// files store. The result is RGBA for RGBA input (the alpha bytes of the output are left as
// they are, so a conversion in place keeps them), RGB otherwise.
enum class icc_pixels { rgb, rgba, inverted_cmyk };

// Converts `count` pixels from `input` (laid out as `layout`) to sRGB into `output` (perceptual
// intent). `output` may be `input`: each pixel is read before its result is written, and the
// result never runs ahead of the input. False, with nothing written, when Little CMS cannot
// use the profile for that layout.
[[nodiscard]] bool transform_to_srgb(std::span<const unsigned char> profile, icc_pixels layout,
                                     const unsigned char* input, unsigned char* output, std::uint32_t count);

// True when an RGB profile shows every grey (v, v, v) exactly as sRGB does, so that a grey
// picture may drop it, or lose its colour components, without any grey looking different.
[[nodiscard]] bool profile_keeps_greys(std::span<const unsigned char> profile);
