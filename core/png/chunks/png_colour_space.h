// What the colour chunks of a PNG file tell a viewer about its pixels: which chunk decides (the
// code points of cICP before a profile, the profile before the sRGB intent, that before gamma and
// chromaticities, as PNG ranks them; none of them means sRGB), whether the pixels then look as
// they would in sRGB, and the ICC profile they convert to sRGB from: the file's own, or one built
// from its code points or its gamma and chromaticities. Holds the "-srgb" conversion of decoded
// pixels. Reads the file in memory; never prints, throws nothing but std::bad_alloc.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/png/chunks/png_chunk_walk.h"
#include "core/records/image_context.h"

// Which of a file's colour chunks (profile, sRGB intent, gamma, chromaticities, code points,
// mastering display and light levels, significant bits) a decoder goes by: one of each type, of
// the length PNG gives it (a profile: with a zero that a method and a stream follow), and only
// where PNG places it, in front of PLTE and the image data. Of several, libpng, the reference
// decoder, reads the first, but the last of several profiles. A decoder skips the others, so
// they describe nothing: they are neither judged, nor converted from, nor carried into a new
// file, where they would break the chunk order or be refused as malformed.
class colour_chunks_read {
public:
    // Finds them in `file`; `used` then answers for the chunks of that file.
    explicit colour_chunks_read(std::span<const unsigned char> file);

    // False for a colour chunk of that file a decoder skips; true for the one it reads and for
    // every other chunk.
    [[nodiscard]] bool used(const png_chunk& chunk) const;

private:
    static constexpr std::size_t types = 10;
    std::array<std::optional<std::size_t>, types> read_at_{};  // offset of the chunk read, per type
};

// Chunks besides the profile that tell a viewer how to show the pixels: the sRGB intent, gamma,
// chromaticities, the code points of the colour space, and the mastering display and content
// light levels of an HDR image (under their published names mDCV and cLLI and the draft names
// mDCv and cLLi alike). Dropping one may change what viewers show.
[[nodiscard]] bool describes_colours(const png_chunk& chunk);

// Of those, the ones that speak of a colour space other than sRGB: all but the sRGB intent.
// Pixels converted to sRGB no longer match them.
[[nodiscard]] bool describes_other_space(const png_chunk& chunk);

// True when a viewer shows the pixels, within two levels over a 6 x 6 x 6 grid of colours, as it
// would show them with no colour chunk at all, so that every colour chunk and the profile may go
// without changing the picture. False where the deciding chunk is malformed, or describes what
// cannot be judged as sRGB (an HDR transfer, code points of no known space, a profile Little CMS
// cannot use): keeping it is the only safe choice.
[[nodiscard]] bool colours_shown_as_srgb(std::span<const unsigned char> file);

// The ICC profile of the colour space the deciding chunk describes; empty when the pixels are
// sRGB already (no chunk, or the sRGB intent decides), or when the deciding chunk cannot be
// converted from (malformed, an HDR transfer, code points of no known space).
[[nodiscard]] std::optional<std::vector<unsigned char>> source_colour_profile(std::span<const unsigned char> file);

// True when a viewer shows the pixels otherwise than as sRGB through a description that no
// conversion starts from (HDR code points decide): "-srgb" cannot be done on such a file.
[[nodiscard]] bool colours_beyond_conversion(std::span<const unsigned char> file);

// Converts `ctx->pixel_count` 8-bit RGBA pixels in place to sRGB (perceptual intent; alpha
// stays) from the colour space the file's chunks describe. When they were converted `keep_icc`
// becomes 0: neither the profile nor the chunks of the old space describe them any more. When
// there is nothing to convert from, or Little CMS cannot use it, the pixels stay and `to_srgb`
// becomes 0, and the file's colour chunks go over as without "-srgb", so the picture shows as it
// did; where a viewer then shows other colours than sRGB (HDR code points), `colours_not_srgb`
// becomes 1: the file is not done.
void convert_icc_to_srgb(std::span<const unsigned char> file, std::span<unsigned char> pixels, image_context* ctx);
