// PNG fixtures for the engine's end-to-end tests: a corpus of small files of every colour type
// and bit depth, with palettes and colour keys, alpha of every kind, interlaced, 1 x 1 and
// long thin images, text and time chunks, and an embedded colour profile, all written by
// libpng; and a few building blocks for files with chosen chunks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/lodepng/png_builder.h"
#include "tests/support/icc_profiles.h"

namespace png_corpus {

using png_builder::bytes;

struct named_file {
    std::string name;
    bytes content;
};

[[nodiscard]] std::vector<named_file> corpus();

// A zlib stream of `raw` in stored (uncompressed) blocks: any real encode of it is smaller.
[[nodiscard]] bytes stored_zlib(const bytes& raw);

// An RGB 8-bit image of w x h pixels whose IDAT holds stored (uncompressed) blocks, so any
// real encode is smaller; `extra` chunks go right after IHDR, `after_data` after the IDAT.
[[nodiscard]] bytes stored_rgb_png(unsigned w, unsigned h, const std::vector<bytes>& extra = {},
                                   const std::vector<bytes>& after_data = {});

// The same with a 4-entry palette (PLTE after the `extra` chunks, `between` after PLTE).
[[nodiscard]] bytes stored_palette_png(unsigned w, unsigned h, const std::vector<bytes>& extra,
                                       const std::vector<bytes>& between, const std::vector<bytes>& after_data = {});

// A file cut behind its first IEND chunk: the PNG, and whatever followed it.
struct split_file {
    bytes image;
    bytes after_end;
};
[[nodiscard]] split_file split_at_end(const bytes& file);

// `file` with the CRC of its first chunk of `type` spoiled (its last byte flipped), so that the
// chunk's data reads as damaged.
[[nodiscard]] bytes with_damaged_crc(bytes file, const char* type);

// An iCCP chunk holding `profile`, zlib-compressed, under the profile name `name`.
[[nodiscard]] bytes iccp_chunk(const bytes& profile, const std::string& name = "icc");
// The name the engine gives every profile it keeps under "-strip".
inline constexpr const char* neutral_profile_name = "ICC";
// `chunks` (a PNG file, or chunks one after another) with every iCCP chunk under the profile name
// `name`, its compressed profile as it was and its CRC made anew.
[[nodiscard]] bytes with_profile_name(const bytes& chunks, const std::string& name);
// Little CMS's sRGB profile, and an RGB profile with linear tone curves (gamma 1.0).
using test_support::srgb_profile;
[[nodiscard]] bytes linear_rgb_profile();

// A text chunk of the keyword "Raw profile type <name>" that holds `profile` in ImageMagick's
// raw-profile form: a newline, the name, a newline, the byte count right-aligned in 8 columns, a
// newline, then the bytes as lower-case hex digits in lines of 72, each line ended. `type` is
// "tEXt", "zTXt" (compressed) or "iTXt" (compressed when `compressed_itxt`, no language).
[[nodiscard]] bytes raw_profile_text(const std::string& type, const std::string& name, const bytes& profile,
                                     bool compressed_itxt = false);

// The records readers turn a picture by, as cameras and tools write them, with what nothing
// below "-nostrip" may keep (the camera's make "Acme", the author "Jane Doe"): a little-endian
// Exif TIFF structure of Make and Orientation (Make alone without an orientation); an XMP packet
// as exiftool writes one (`exiftool -XMP-tiff:Orientation#=6`: an element, single-quoted
// attributes) with the author's name; an uncompressed iTXt chunk of the XMP keyword holding a
// packet; and a "Raw profile type exif" tEXt of orientation 6 padded with blanks, which every
// reader passes over, past the 1 MiB the engine reads of such texts.
[[nodiscard]] bytes exif_structure(std::optional<std::uint8_t> orientation);
// The same structure of Make and Orientation with a third entry (tag 1, one value) of `format`
// as entry `at` of IFD0 (0: the first, 2: the last): of format 0, as a raw developer's export
// holds one, or of one no TIFF type has.
[[nodiscard]] bytes exif_structure_with_format(std::uint8_t orientation, std::uint16_t format, std::size_t at);
[[nodiscard]] std::string xmp_packet(std::uint8_t orientation);
[[nodiscard]] bytes xmp_chunk(const std::string& packet);
[[nodiscard]] bytes raw_exif_text_past_the_cap();
inline const std::vector<std::string> personal_texts = {"Acme", "Jane"};

// The xy chromaticities of a white point and of the red, green and blue primaries.
struct primaries {
    double white_x, white_y, red_x, red_y, green_x, green_y, blue_x, blue_y;
};
inline constexpr primaries srgb_primaries{0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
inline constexpr primaries display_p3_primaries{0.3127, 0.3290, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
inline constexpr primaries prophoto_primaries{0.3457, 0.3585, 0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001};
// gAMA of `value`, the exponent that encoded the samples times 100,000; cHRM of the white point
// and the primaries, each x and y times 100,000.
[[nodiscard]] bytes gama_chunk(std::uint32_t value);
[[nodiscard]] bytes chrm_chunk(const primaries& p);
// An RGB profile of these primaries whose samples decode by the power `gamma` (the sRGB curve
// when `gamma` is 0), built by Little CMS.
[[nodiscard]] bytes rgb_profile(const primaries& p, double gamma);

// What a viewer shows of 8-bit RGBA `pixels` under `profile`, as Little CMS converts them to
// sRGB (perceptual intent; alpha as it is): the oracle of the "-srgb" tests. Under a grey
// profile the pixels are grey levels, each taken from its red sample.
[[nodiscard]] bytes shown_in_srgb(const bytes& profile, bytes pixels);

// What a viewer built on libpng and Little CMS shows of `file`: libpng's 8-bit RGBA pixels in
// sRGB, converted from the colour space libpng reads (the sRGB chunk; else the profile; else
// gamma and chromaticities, sRGB's primaries or curve standing in for the one missing). Empty
// when libpng cannot decode the file.
[[nodiscard]] std::optional<bytes> shown_by_libpng(const bytes& file);

}  // namespace png_corpus
