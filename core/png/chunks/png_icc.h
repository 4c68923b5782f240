// The embedded colour profile of a PNG file (its iCCP chunk): the profile itself, taken from the
// file already in memory and inflated under a size cap, the colour space it describes, whether
// greys look under it as in sRGB, and the chunk under a neutral name. Nothing here prints or
// throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/png/chunks/png_chunk_walk.h"

// No profile is larger than this once inflated; a chunk that claims more is not read.
inline constexpr std::size_t max_icc_profile_bytes = std::size_t{64} << 20;

// What decoders make of an iCCP chunk. PNG gives it a name of 1 to 79 bytes, a zero, the
// compression method and the compressed profile. Without a zero that the method and a stream
// follow there is no profile in it for any decoder. Behind a name PNG refuses (none, or one of
// 80 bytes or more) libpng reads no profile, and Pillow reads it all the same: no new file can
// hold such a chunk in a form that both read as they read the input's (whole it keeps a chunk
// libpng refuses, renamed libpng would read the profile, dropped Pillow would lose it).
enum class profile_form { sound, unreadable, disputed_name };
[[nodiscard]] profile_form profile_form_of(const png_chunk& iccp);

// The profile a decoder reads (the first iCCP chunk, in front of PLTE and the image data),
// inflated; empty when there is none, or when the chunk is malformed or inflates past the cap.
[[nodiscard]] std::optional<std::vector<unsigned char>> read_icc_profile(std::span<const unsigned char> file);

// The colour space a profile describes, from its header: what the pixels it belongs to hold.
enum class icc_colour_space { grey, rgb, other };
[[nodiscard]] icc_colour_space profile_colour_space(std::span<const unsigned char> profile);

// True when an RGB profile shows every grey (v, v, v) exactly as sRGB does, so that a grey
// file may drop it without any grey looking different.
[[nodiscard]] bool profile_keeps_greys(std::span<const unsigned char> profile);

// The name a profile kept under "-strip" goes by. The chunk's own name is free text that no
// decoder reads, and calibration tools fill it with their owner's or their computer's name.
// Three letters, fewer than nearly every writer's own name: a file seldom grows for it.
inline constexpr std::string_view neutral_profile_name = "ICC";

// The data of the iCCP chunk `iccp` under `neutral_profile_name`: its zero, compression method
// and compressed profile follow as they were. Empty unless its form is sound: a name put in would
// make libpng read a profile it reads none from.
[[nodiscard]] std::optional<std::vector<unsigned char>> with_neutral_profile_name(const png_chunk& iccp);
