// The embedded colour profile of a PNG file (its iCCP chunk) and the conversion of decoded
// pixels from that profile to sRGB through Little CMS. The profile is taken from the file
// already in memory and inflated under a size cap; Little CMS runs in a context of its own
// whose error handler is silent, so a profile it cannot use only leaves the pixels as they
// were. Nothing here prints or throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/records/image_context.h"

// No profile is larger than this once inflated; a chunk that claims more is not read.
inline constexpr std::size_t max_icc_profile_bytes = std::size_t{64} << 20;

// The profile of the first iCCP chunk, inflated; empty when there is none, or when the chunk
// is malformed or inflates past the cap.
[[nodiscard]] std::optional<std::vector<unsigned char>> read_icc_profile(std::span<const unsigned char> file);

// The colour space a profile describes, from its header: what the pixels it belongs to hold.
enum class icc_colour_space { grey, rgb, other };
[[nodiscard]] icc_colour_space profile_colour_space(std::span<const unsigned char> profile);

// True when an RGB profile shows every grey (v, v, v) exactly as sRGB does, so that a grey
// file may drop it without any grey looking different.
[[nodiscard]] bool profile_keeps_greys(std::span<const unsigned char> profile);

// Converts `ctx->pixel_count` 8-bit RGBA pixels in place from the file's profile to sRGB
// (perceptual intent; alpha stays). When the file has a usable RGB profile the pixels are
// converted and `keep_icc` becomes 0, since the profile no longer describes them. Without a
// profile, or with one Little CMS cannot use, the pixels stay and `to_srgb` becomes 0, and the
// profile is kept unless the strip level removes it, so the picture shows as it did.
void convert_icc_to_srgb(std::span<const unsigned char> file, std::span<unsigned char> pixels, image_context* ctx);
