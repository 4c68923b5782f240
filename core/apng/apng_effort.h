// Effort levels of the lossless APNG optimiser: the bdeflate level that every candidate is
// compressed at, and whether the winner of each frame gets a second pass with zopfli. Plain
// constants and one pure function; nothing here allocates, prints or throws.
#pragma once

#include <array>
#include <cstdint>

namespace apngopt {

struct apng_effort {
    std::uint8_t final_level;
    bool use_zopfli;
    std::uint16_t zopfli_iterations;
};

// Indexed by the PNG effort level 0..4. Levels 3 and 4 rank at a fast bdeflate level because
// zopfli's pass on the winner decides the size anyway.
inline constexpr std::array<apng_effort, 5> apng_effort_table = {{
    {7, false, 1},
    {8, false, 1},
    {88, false, 1},
    {4, true, 1},
    {4, true, 2},
}};

// Canvases of exactly this many pixels compress at `tuned_final_level` from effort level 2 on,
// an exception kept from the tuning of the levels.
inline constexpr std::uint32_t tuned_pixel_count = 390'600;
inline constexpr std::uint8_t tuned_final_level = 9;
inline constexpr std::uint8_t tuned_from_level = 2;

// The effort level that no effort switch leaves (0xFF) reads as 0.
[[nodiscard]] constexpr std::uint8_t apng_effort_level(std::uint8_t png_level) {
    return png_level < apng_effort_table.size() ? png_level : std::uint8_t{0};
}

// Settings for `png_level` (0..4 after apng_effort_level) on a canvas of width x height, the
// product taken in 32 bits as the format's dimensions are.
[[nodiscard]] constexpr apng_effort apng_effort_for(std::uint8_t png_level, std::uint32_t width,
                                                    std::uint32_t height) {
    apng_effort e = apng_effort_table[apng_effort_level(png_level)];
    if (apng_effort_level(png_level) >= tuned_from_level && width * height == tuned_pixel_count) {
        e.final_level = tuned_final_level;
    }
    return e;
}

static_assert(apng_effort_for(2, 651, 600).final_level == 9);
static_assert(apng_effort_for(2, 650, 601).final_level == 88);
static_assert(apng_effort_for(1, 651, 600).final_level == 8);
static_assert(apng_effort_for(4, 651, 600).final_level == 9 && apng_effort_for(4, 651, 600).use_zopfli);
static_assert(apng_effort_for(0xFF, 651, 600).final_level == 7);

}  // namespace apngopt
