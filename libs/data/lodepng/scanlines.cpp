#include "lodepng/scanlines.h"

#include "lodepng/adam7.h"
#include "lodepng/checked_size.h"
#include "lodepng/error_numbers.h"
#include "lodepng/unfilter.h"

namespace lodepng {

namespace {

unsigned post_process_plain(unsigned char* out, unsigned char* in, unsigned w, unsigned h, unsigned bpp) {
    std::size_t row_bits = static_cast<std::size_t>(w) * bpp;
    // Whole-byte rows need no repacking: unfilter straight into the output.
    if (bpp >= 8 || row_bits % 8 == 0) return unfilter_image(out, in, w, h, bpp);
    if (unsigned error = unfilter_image(in, in, w, h, bpp)) return error;
    remove_padding_bits(out, in, row_bits, bytes_for_bits(row_bits) * 8, h);
    return error_none;
}

unsigned post_process_adam7(unsigned char* out, unsigned char* in, unsigned w, unsigned h, unsigned bpp) {
    adam7_passes passes = adam7_get_pass_values(w, h, bpp);
    for (int i = 0; i < adam7_pass_count; ++i) {
        if (passes.width[i] == 0 || passes.height[i] == 0) continue;
        // In place: a pass's padded start never lies after its filtered start, nor its packed
        // start after its padded start, and each step reads ahead of where it writes.
        if (unsigned error = unfilter_image(in + passes.padded_start[i], in + passes.filter_start[i],
                                            passes.width[i], passes.height[i], bpp)) {
            return error;
        }
        if (bpp < 8) {
            std::size_t row_bits = static_cast<std::size_t>(passes.width[i]) * bpp;
            remove_padding_bits(in + passes.packed_start[i], in + passes.padded_start[i], row_bits,
                                bytes_for_bits(row_bits) * 8, passes.height[i]);
        }
    }
    adam7_deinterlace(out, in, w, h, bpp, passes);
    return error_none;
}

}  // namespace

unsigned post_process_scanlines(unsigned char* out, unsigned char* in, unsigned w, unsigned h, const png_info& info) {
    unsigned bpp = bits_per_pixel(info.color);
    if (info.color.colortype > color_rgba || bpp == 0) return error_bad_color_type;
    if (info.interlace_method == 0) return post_process_plain(out, in, w, h, bpp);
    return post_process_adam7(out, in, w, h, bpp);
}

}  // namespace lodepng
