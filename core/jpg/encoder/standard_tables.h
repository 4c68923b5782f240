// The quantisation tables of the JPEG standard (ITU-T T.81, Annex K, tables K.1 and K.2) and the
// usual quality scaling applied to them, shared by the quality estimate and, later, the encoder
// of this layer. Tables are in natural order: row by row over the 8 x 8 block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace jpeg_encoder {

inline constexpr std::size_t block_size = 64;
using quant_table = std::array<std::uint16_t, block_size>;

// Table K.1: luminance.
inline constexpr quant_table standard_luma_table = {
    16, 11, 10, 16, 24,  40,  51,  61,   //
    12, 12, 14, 19, 26,  58,  60,  55,   //
    14, 13, 16, 24, 40,  57,  69,  56,   //
    14, 17, 22, 29, 51,  87,  80,  62,   //
    18, 22, 37, 56, 68,  109, 103, 77,   //
    24, 35, 55, 64, 81,  104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 101,  //
    72, 92, 95, 98, 112, 100, 103, 99,
};

// Table K.2: chrominance.
inline constexpr quant_table standard_chroma_table = {
    17, 18, 24, 47, 99, 99, 99, 99,  //
    18, 21, 26, 66, 99, 99, 99, 99,  //
    24, 26, 56, 99, 99, 99, 99, 99,  //
    47, 66, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,
};

inline constexpr int min_quality = 1;
inline constexpr int max_quality = 100;
// Quality 50 uses the standard tables as they are: the scale is a percentage.
inline constexpr int unit_scale = 100;

// The usual scaling of the standard tables by a quality 1..100: 5000 / q below 50, 200 - 2q
// from 50 on.
[[nodiscard]] constexpr int quality_scale(int quality) {
    return quality < 50 ? 5000 / quality : 200 - 2 * quality;
}

// One entry of a standard table scaled by `scale`, rounded, at least 1 and at most `largest`
// (255 for tables stored with 8-bit entries).
[[nodiscard]] constexpr std::uint16_t scaled_entry(std::uint16_t standard, int scale, std::uint16_t largest) {
    long value = (static_cast<long>(standard) * scale + unit_scale / 2) / unit_scale;
    if (value < 1) value = 1;
    if (value > largest) value = largest;
    return static_cast<std::uint16_t>(value);
}

// Position in natural order of the k-th coefficient in zigzag order, the order in which DQT
// segments store their entries: diagonals from the top left, alternating in direction.
[[nodiscard]] constexpr std::array<std::uint8_t, block_size> make_zigzag_to_natural() {
    std::array<std::uint8_t, block_size> order {};
    std::size_t k = 0;
    for (int diagonal = 0; diagonal < 15; ++diagonal) {
        for (int step = 0; step <= diagonal; ++step) {
            // Even diagonals run upwards (row falling), odd ones downwards.
            int row = diagonal % 2 == 0 ? diagonal - step : step;
            int column = diagonal - row;
            if (row > 7 || column > 7) continue;
            order[k++] = static_cast<std::uint8_t>(row * 8 + column);
        }
    }
    return order;
}
inline constexpr std::array<std::uint8_t, block_size> zigzag_to_natural = make_zigzag_to_natural();
static_assert(zigzag_to_natural[1] == 1 && zigzag_to_natural[2] == 8 && zigzag_to_natural[3] == 16 &&
              zigzag_to_natural[5] == 2 && zigzag_to_natural[63] == 63);

}  // namespace jpeg_encoder
