// libFuzzer target for the PNG decoder. The first input byte picks the decoder settings and the
// requested colour mode, the rest is the file. Besides the sanitizers' checks it insists that a
// successful decode delivers exactly the raw size of the mode it reports, and that a failed one
// appends nothing.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lodepng/lodepng.h"

namespace {

struct requested_mode {
    unsigned colortype;
    unsigned bitdepth;
};

// Indexed by bits 3..5 of the first byte.
constexpr requested_mode requested_modes[] = {
    {lodepng::color_rgba, 8}, {lodepng::color_rgb, 8},       {lodepng::color_rgba, 16},
    {lodepng::color_rgb, 16}, {lodepng::color_grey, 8},      {lodepng::color_grey_alpha, 8},
    {lodepng::color_palette, 8}, {lodepng::color_grey, 16},
};

constexpr unsigned flag_ignore_crc = 1;
constexpr unsigned flag_ignore_adler = 2;
constexpr unsigned flag_no_convert = 4;
constexpr unsigned mode_shift = 3;
constexpr unsigned mode_mask = 7;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    unsigned flags = data[0];
    lodepng::State state;
    state.decoder.ignore_crc = (flags & flag_ignore_crc) != 0 ? 1 : 0;
    state.decoder.decompress.ignore_adler32 = (flags & flag_ignore_adler) != 0 ? 1 : 0;
    state.decoder.color_convert = (flags & flag_no_convert) != 0 ? 0 : 1;
    const requested_mode& mode = requested_modes[(flags >> mode_shift) & mode_mask];
    state.info_raw.colortype = mode.colortype;
    state.info_raw.bitdepth = mode.bitdepth;
    if (mode.colortype == lodepng::color_palette) {
        for (unsigned i = 0; i < 16; ++i) {
            auto v = static_cast<unsigned char>(i * 17);
            if (lodepng::palette_append(state.info_raw, v, v, v, 255) != 0) return 0;
        }
    }

    std::vector<unsigned char> out = {7};
    unsigned w = 0;
    unsigned h = 0;
    unsigned error = lodepng::decode_png(out, w, h, state, data + 1, size - 1);
    if (error != state.error) __builtin_trap();
    if (error != 0) {
        if (out.size() != 1) __builtin_trap();
        return 0;
    }
    if (out.size() != 1 + lodepng::raw_image_size(w, h, state.info_raw)) __builtin_trap();
    return 0;
}
