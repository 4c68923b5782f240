// The colour chunks an animation carries into its rebuilt file, shared by the lossless route and
// the frame path. Reads the input in memory; allocates only the returned bytes; never prints.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/records/image_context.h"

namespace apngcolour {

// The input's colour chunks (profile, sRGB intent, gamma, chromaticities, code points,
// mastering display and light levels) that a decoder reads, whole, in file order: the first of
// each type in front of PLTE and the image data (a frame control before them changes nothing).
// Unless `converted` says the pixels were turned into sRGB they keep the input's colour space,
// and a viewer needs these to show them as before; converted pixels keep only the sRGB intent.
// "-strip" drops them all only where the pixels were converted or a viewer shows them as sRGB
// without them, and a profile it keeps goes by the neutral profile name. `turned_grey`: the
// output is grey where the input was not, so an RGB profile can stay only as far as greys look
// as in sRGB under it. Nothing: the profile cannot go into the output, and the file must stay as
// it is.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> carried_colour_chunks(std::span<const std::uint8_t> input,
                                                                             bool turned_grey, bool converted,
                                                                             const image_context& ctx);

}  // namespace apngcolour
