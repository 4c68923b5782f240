// The APNG chunks as both animation routes read and write them: the data sizes of IHDR, acTL
// and fcTL, the sequence number that opens fdAT, and the dispose and blend ops a frame control
// names. Constants only; the chunk framing itself (length, type, CRC) is the codec's.
#pragma once

#include <cstdint>

namespace apngopt {

// Data bytes of the chunks whose size the format fixes.
inline constexpr std::uint32_t ihdr_length = 13;
inline constexpr std::uint32_t actl_length = 8;
inline constexpr std::uint32_t fctl_length = 26;
// Bytes of the sequence number that opens every fdAT (and fcTL) chunk's data.
inline constexpr std::uint32_t sequence_bytes = 4;

// What a frame leaves behind for the next one, and how it is drawn.
enum : std::uint8_t { dispose_none = 0, dispose_background = 1, dispose_previous = 2 };
enum : std::uint8_t { blend_source = 0, blend_over = 1 };

}  // namespace apngopt
