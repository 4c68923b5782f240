// The Adam7 interlace of the PNG format: the seven passes' geometry and their places in the
// filtered, the byte-padded and the packed layouts, and the scatter of decoded passes into the
// image. The encoder gathers its passes with the same table. All sizes are 64-bit: widths up to
// 2^32 - 1 are legal and their row bytes do not fit in 32 bits.
#pragma once

#include <cstddef>

namespace lodepng {

inline constexpr int adam7_pass_count = 7;

// Pass table of the PNG standard, indexed by pass 0..6.
inline constexpr unsigned adam7_first_column[adam7_pass_count] = {0, 4, 0, 2, 0, 1, 0};
inline constexpr unsigned adam7_first_row[adam7_pass_count] = {0, 0, 4, 0, 2, 0, 1};
inline constexpr unsigned adam7_column_step[adam7_pass_count] = {8, 8, 4, 4, 2, 2, 1};
inline constexpr unsigned adam7_row_step[adam7_pass_count] = {8, 8, 8, 4, 4, 2, 2};

struct adam7_passes {
    unsigned width[adam7_pass_count];
    unsigned height[adam7_pass_count];
    // Start of each pass, entry 7 being the end of the last: in the filtered data (a filter byte
    // per scanline, only for passes with pixels), in the data with rows padded to whole bytes,
    // and in the packed data (rows running on across bytes).
    std::size_t filter_start[adam7_pass_count + 1];
    std::size_t padded_start[adam7_pass_count + 1];
    std::size_t packed_start[adam7_pass_count + 1];
};

// Pass geometry of a w x h image of `bpp` bits per pixel. The sums saturate at SIZE_MAX.
[[nodiscard]] adam7_passes adam7_get_pass_values(unsigned w, unsigned h, unsigned bpp);

// Bytes of the filtered data of a w x h image: a filter byte and the padded row per scanline,
// summed over the passes with pixels for Adam7 (interlaced true). Saturates at SIZE_MAX.
[[nodiscard]] std::size_t filtered_image_size(unsigned w, unsigned h, unsigned bpp, bool interlaced);

// Places the packed pass images starting at `in` (laid out as `passes.packed_start` says)
// into the w x h image `out`, which must be zero-filled for bpp below 8 (only one bits are set).
void adam7_deinterlace(unsigned char* out, const unsigned char* in, unsigned w, unsigned h, unsigned bpp,
                       const adam7_passes& passes);

}  // namespace lodepng
