// The last resort of "strip all" for still and animated PNG files: where a road's own result was
// not smaller than the input (image data packed tighter than this engine packs it, an animation
// whose rebuilt file is larger, a lossy result that did not win), the input's own image chunks
// go over byte for byte (IHDR, PLTE, tRNS, the image data, an animation's acTL, fcTL and fdAT)
// with only what "strip all" keeps of the rest: the colour chunks a decoder reads, where the
// pixels do not show as sRGB without them, and the records of the orientation that readers turn
// the picture by, each holding it alone, as every road keeps them at this level; a kept profile
// goes by the neutral profile name. Text, time, Exif data, physical size,
// background, significant bits, private chunks, repeated or misplaced colour chunks and whatever
// followed IEND go. Removing anything makes the file smaller, so the file is replaced; where
// that cannot be done the file fails rather than keep its metadata unreported. A profile name no
// longer than the neutral one, where nothing else is to go, stays: the file cannot lose it
// without growing. Owns the new file for one call; replaces the input atomically; prints
// nothing, throws nothing but std::bad_alloc.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/records/image_context.h"

// How a kept profile is named: under the neutral name, as everything "strip all" writes, or
// under its own.
enum class profile_naming { neutral, as_it_is };

// `input` with only what "strip all" keeps of it, as above, in the input's order; the
// orientation records in front of the image data, where readers read them alike there. Empty when it cannot be built: no valid IHDR, a chunk
// it would keep, or read the orientation from, does not match its CRC, the orientation records
// cannot be kept so that every reader reads them alike, or an animation's fcTL and fdAT are not
// numbered 0, 1, 2, ... in file order.
[[nodiscard]] std::optional<std::vector<unsigned char>> stripped_png_source(
    std::span<const unsigned char> input, profile_naming naming = profile_naming::neutral);

// The size of the file `strip_png_source` writes for `input` under "-strip" (`ctx.strip_level`)
// where the road writes nothing: nothing where it writes none (another strip level, a stripped
// file that cannot be built or is not smaller) or fails the file (colours to be converted to
// sRGB). The roads that choose between an exact and a lossy result count it as exact.
[[nodiscard]] std::optional<std::size_t> strip_fallback_size(std::span<const unsigned char> input,
                                                             const image_context& ctx);

// Strips `input`, the file at `path` as it is, as above. Leaves `error` at 0 and the file as it
// is when it holds nothing to strip (or only a profile name no longer than the neutral one);
// sets `error` to 1, the file unchanged, when the stripped file cannot be built or would not be
// smaller, when the pixels were to be converted to sRGB (`to_srgb`) from colours that do not
// show as sRGB (the old pixels would show other colours without their description), or when the
// write fails. Sets `output_size` to the file's new size when replaced. Returns `error`.
[[nodiscard]] std::uint8_t strip_png_source(const char* path, std::span<const unsigned char> input,
                                            image_context* ctx);
