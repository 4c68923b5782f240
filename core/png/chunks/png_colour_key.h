// The colour key of a grey or RGB PNG (its tRNS chunk) where it names a sample the bit depth
// cannot hold. Such a key matches no pixel for some viewers (libpng, this codec) and, compared
// by its value or its low bits, pixels of their own for others (Pillow shows a 1-bit file's
// white pixels transparent under a key of 255), so no rewritten file can show what each viewer
// showed: the still road and both animation routes leave such a file as it is. Pure functions
// over bytes; they own nothing and never print, throw or allocate.
#pragma once

#include <cstdint>
#include <span>

// tRNS data of a grey key and of an RGB key: one and three 16-bit samples.
inline constexpr std::uint32_t grey_key_length = 2;
inline constexpr std::uint32_t rgb_key_length = 6;

// Whether tRNS data of `length` bytes holds a grey key (2 bytes) or an RGB key (6 bytes) with a
// sample that no pixel of `bit_depth` can hold.
[[nodiscard]] bool key_beyond_depth(std::uint8_t colour_type, std::uint8_t bit_depth, const std::uint8_t* trns,
                                    std::uint32_t length);

// Whether a tRNS chunk of `file` holds such a key for the colour type and depth of its IHDR.
[[nodiscard]] bool holds_key_beyond_depth(std::span<const unsigned char> file);
